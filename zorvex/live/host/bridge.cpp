/*
 * Forwards typed C++ calls to Python objects that the host provides. The Orvane wrappers go
 * through orvane, except send_email, which needs a keyword argument. Questions become a bool by
 * Python truth, commands drop the result, and the rest return the host's object unread. The graph
 * calls work on the object that live_graph made and need no module. look_up_spin_wheel returns its
 * callable without calling it.
 */
#include "zorvex/live/host/bridge.hpp"

#include "zorvex/globals.hpp"

namespace zorvex::host {
namespace {

const Name kOrvane("Orvane"), kPercentages("Percentages"), kLiveGraphModule("Live_Graph");

// `Orvane.<op>(args...)`, both names looked up now.
template <class... A>
py::Ref orvane(PyObject* module, const Name& op, A... args) {
  // The Ref keeps the callable alive during the call, even if Orvane is swapped meanwhile.
  py::Ref fn = global_attr(module, kOrvane, op);
  return call(fn.get(), args...);
}

// These strings must match the host's spelling exactly, case included. kFromAddr is a keyword name
// for send_email; the others are attributes.
const Name kSpinWheel("spin_wheel"), kMaxBets("max_bets"), kIsLight("is_light"), kCanIBet("can_I_bet"),
    kBetTimeClosed("bet_time_closed"), kMute("mute"), kSpeakMessage("speak_message"), kResultCheck("result_check"),
    kClickAt("click_at"), kClickAtRepeat("click_at_repeat"), kClickAtDouble("click_at_double"),
    kFindBestCombination("find_best_combination"), kClickAtBaseUnit("click_at_base_unit"),
    kClickOnTwelve("click_on_twelve"), kClickOnNumber("click_on_number"), kFormatTime("format_time"),
    kSaveBalance("save_balance"), kSaveData("save_data"), kSendEmail("send_email"), kFromAddr("from_addr"),
    kGetBaseUnits("get_base_units"), kLiveGraph("LiveGraph"), kUpdateGraph("update_graph"), kKeepAlive("keep_alive"),
    kRun("run");

}  // namespace

SpinWheelLookup look_up_spin_wheel(PyObject* module) {
  SpinWheelLookup found;
  bool in_namespace = false;
  found.percentages = global(module, kPercentages, &in_namespace);
  // The exact check matters: a subclass of module may define its own attribute lookup, which
  // reading the dictionary would bypass.
  if (PyModule_CheckExact(found.percentages.get())) {
    // On a plain module the attribute is the namespace entry (its type defines no such name);
    // a missing one goes the whole way, for the module's own __getattr__ and its error.
    PyObject* entry = PyDict_GetItemWithError(PyModule_GetDict(found.percentages.get()), kSpinWheel.get());
    if (entry != nullptr) {
      found.callable = py::Ref::borrow(entry);
      // A Percentages found outside the module's namespace, such as in the builtins, still gives a
      // callable but leaves plain false.
      found.plain = in_namespace;
      return found;
    }
    // A null entry without an exception is just a missing name; with one set, the attribute lookup
    // below must not run.
    if (PyErr_Occurred()) py::fail();
  }
  found.callable = attr(found.percentages.get(), kSpinWheel);
  return found;
}

py::Ref max_bets(PyObject* m, PyObject* casino, PyObject* table) { return orvane(m, kMaxBets, casino, table); }
bool is_light(PyObject* m, PyObject* casino, PyObject* table) {
  return py::truth(orvane(m, kIsLight, casino, table).get());
}
bool can_I_bet(PyObject* m, PyObject* casino, PyObject* table) {
  return py::truth(orvane(m, kCanIBet, casino, table).get());
}
bool bet_time_closed(PyObject* m, PyObject* casino, PyObject* table) {
  return py::truth(orvane(m, kBetTimeClosed, casino, table).get());
}
void mute(PyObject* m, PyObject* casino, PyObject* table) { orvane(m, kMute, casino, table); }
void speak_message(PyObject* m) { orvane(m, kSpeakMessage); }
py::Ref result_check(PyObject* m, PyObject* casino, PyObject* table, PyObject* i) {
  return orvane(m, kResultCheck, casino, table, i);
}

void click_at(PyObject* m, PyObject* x, PyObject* y) { orvane(m, kClickAt, x, y); }
void click_at_repeat(PyObject* m, PyObject* casino, PyObject* table, PyObject* initial_balance, PyObject* version) {
  orvane(m, kClickAtRepeat, casino, table, initial_balance, version);
}
void click_at_double(PyObject* m, PyObject* casino, PyObject* table, PyObject* initial_balance, PyObject* version) {
  orvane(m, kClickAtDouble, casino, table, initial_balance, version);
}
// The answer is handed back as it is; bet placement reads it through items() as pairs of chip
// value and click count.
py::Ref find_best_combination(PyObject* m, PyObject* casino, PyObject* table, PyObject* currency, PyObject* amount,
                              PyObject* version) {
  return orvane(m, kFindBestCombination, casino, table, currency, amount, version);
}
// base_unit_1 receives the value of the chip to select, not the run's base unit; bet placement
// calls this once per chip value.
void click_at_base_unit(PyObject* m, PyObject* casino, PyObject* table, PyObject* currency, PyObject* base_unit_1,
                        PyObject* balance, PyObject* initial_balance, PyObject* version) {
  orvane(m, kClickAtBaseUnit, casino, table, currency, base_unit_1, balance, initial_balance, version);
}
void click_on_twelve(PyObject* m, PyObject* casino, PyObject* table, PyObject* dozen) {
  orvane(m, kClickOnTwelve, casino, table, dozen);
}
void click_on_number(PyObject* m, PyObject* casino, PyObject* table, PyObject* result) {
  orvane(m, kClickOnNumber, casino, table, result);
}

py::Ref format_time(PyObject* m, PyObject* seconds) { return orvane(m, kFormatTime, seconds); }
void save_balance(PyObject* m, PyObject* values) { orvane(m, kSaveBalance, values); }
void save_data(PyObject* m, PyObject* row) { orvane(m, kSaveData, row); }

void send_email(PyObject* m, PyObject* const (&mail)[11], PyObject* from_addr) {
  py::Ref fn = global_attr(m, kOrvane, kSendEmail);
  // Slot 0 is spare: PY_VECTORCALL_ARGUMENTS_OFFSET lets the callee overwrite the slot before the
  // first argument for the length of the call. Slots 1 to 11 hold the positional values.
  PyObject* argv[13];
  argv[0] = nullptr;
  for (int i = 0; i < 11; ++i) argv[i + 1] = mail[i];
  // A keyword value follows the positional ones and is named by kwnames; the count of 11 leaves it
  // out.
  argv[12] = from_addr;
  py::Ref kwnames = py::Ref::steal(PyTuple_Pack(1, kFromAddr.get()));
  py::Ref::steal(PyObject_Vectorcall(fn.get(), argv + 1, 11 | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames.get()));
}

py::Ref get_base_units(PyObject* m, PyObject* casino, PyObject* table, PyObject* currency) {
  return orvane(m, kGetBaseUnits, casino, table, currency);
}

py::Ref live_graph(PyObject* m, PyObject* title, PyObject* name, PyObject* icon, PyObject* initial_balance) {
  py::Ref cls = global_attr(m, kLiveGraphModule, kLiveGraph);
  return call(cls.get(), title, name, icon, initial_balance);
}
// The method is looked up on the graph itself, so swapping Live_Graph later does not replace a
// window already made.
void update_graph(PyObject* graph, PyObject* name, PyObject* spins, PyObject* balances, PyObject* bet_amount) {
  py::call_method(graph, kUpdateGraph, name, spins, balances, bet_amount);
}
void keep_alive(PyObject* graph) { py::call_method(graph, kKeepAlive); }
void run(PyObject* graph) { py::call_method(graph, kRun); }

}  // namespace zorvex::host
