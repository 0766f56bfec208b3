// The published functions: thin shims that bind arguments as a Python `def` would and call the
// implementations. Only first_two_dozens carries a documentation text; the others have none.
#include "zorvex/functions.hpp"

#include "common/args.hpp"
#include "zorvex/dozen/classify.hpp"
#include "zorvex/dozen/form_data.hpp"
#include "zorvex/dozen/pair_selection.hpp"
#include "zorvex/dozen/stakes.hpp"
#include "zorvex/evaluation/optimal_base_unit.hpp"
#include "zorvex/evaluation/percentage.hpp"
#include "zorvex/evaluation/simulator.hpp"
#include "zorvex/live/driver.hpp"

namespace zorvex {

namespace {

using dozen::Step;

// Runs inside py::guard, as every shim here does, because the caller is the interpreter's C code
// and a C++ exception must not unwind through it. The table lists this one with METH_O, so the
// interpreter itself refuses keywords or any count but one argument, and there is nothing to bind.
PyObject* read_data_from_file(PyObject* module, PyObject* file_path) {
  return py::guard([&] { return dozen::read_data_from_file(module, file_path); });
}

PyObject* process_data(PyObject*, PyObject* data) {
  return py::guard([&] { return dozen::process_data(data); });
}

// The classification comes back as a C++ integer; the Python int is made here, still inside the
// guard.
PyObject* get_dozen(PyObject*, PyObject* result) {
  return py::guard([&] { return py::long_from(dozen::get_dozen(result)); });
}

PyObject* last_two_hit(PyObject*, PyObject* lst) {
  return py::guard([&] { return dozen::last_two_hit(lst); });
}

// The order seen is part of what kFirstTwoDozensDoc promises, so the two elements must not be
// swapped or sorted.
PyObject* first_two_dozens(PyObject*, PyObject* results) {
  return py::guard([&] {
    const auto pair = dozen::first_two_dozens(results);
    return dozen::int_pair(pair[0], pair[1]);
  });
}

PyObject* farthest_dozen(PyObject*, PyObject* results) {
  return py::guard([&] { return py::long_from(dozen::farthest_dozen(results)); });
}

PyObject* winning_dozen(PyObject*, PyObject* results) {
  return py::guard([&] { return py::long_from(dozen::winning_dozen(results)); });
}

// args holds the nargs positional values followed by the values of the keywords named in kwnames,
// which is null when there are none. params.bind sorts both kinds into a by the order of the
// names: casino in a[0], table in a[1].
PyObject* FTW_Fathest_Dozens(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr py::Params<2> params("FTW_Fathest_Dozens", {"casino", "table"});
  return py::guard([&] {
    PyObject* a[2];
    params.bind(args, nargs, kwnames, a);
    return dozen::ftw_fathest_dozens(module, a[0], a[1]);
  });
}

// One body for the four stake functions. F is a template argument because a METH_O function
// receives only the module and the argument: each instantiation is a separate function with its
// own address for the table.
template <Num (*F)(const Step&)>
PyObject* stake(PyObject*, PyObject* step) {
  return py::guard([&] { return F(Step::from(step)).object(); });
}

PyObject* profit_on_step(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr py::Params<5> params("profit_on_step",
                                        {"result", "first_dozen", "second_dozen", "winning_straight_ups", "step"});
  return py::guard([&] {
    PyObject* a[5];
    params.bind(args, nargs, kwnames, a);
    const Step step = Step::from(a[4]);  // checked before the result is looked at
    return dozen::profit_on_step(a[0], a[1], a[2], a[3], step).object();
  });
}

PyObject* Zorvex_Strategy(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr py::Params<11> params(
      "Zorvex_Strategy", {"casino", "table", "currency", "base_unit", "initial_balance", "goal", "max_loss", "number",
                          "to_addr", "version", "liveStats"});
  return py::guard([&] {
    PyObject* a[11];
    params.bind(args, nargs, kwnames, a);
    // Filled by position, so the order must follow both the names above and the fields of
    // StrategyArguments. Every slot is a PyObject*, so the compiler would not notice two of them
    // swapped.
    const live::StrategyArguments s{a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10]};
    return live::zorvex_strategy(module, s);
  });
}

// The module goes along because the run looks up its spin wheel through it at the first spin.
PyObject* Zorvex_Simulator(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr py::Params<4> params("Zorvex_Simulator", {"base_unit", "initial_balance", "goal", "max_loss"});
  return py::guard([&] {
    PyObject* a[4];
    params.bind(args, nargs, kwnames, a);
    return evaluation::zorvex_simulator(module, a[0], a[1], a[2], a[3]);
  });
}

PyObject* Zorvex_Percentage(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr py::Params<6> params(
      "Zorvex_Percentage", {"base_unit", "initial_balance", "goal", "max_loss", "username", "already_checked"});
  return py::guard([&] {
    PyObject* a[6];
    params.bind(args, nargs, kwnames, a);
    return evaluation::zorvex_percentage(module, a[0], a[1], a[2], a[3], a[4], a[5]);
  });
}

// No base unit is taken here, so initial_balance sits in a[3], not in a[1] as in
// Zorvex_Percentage.
PyObject* Zorvex_Optimal_Base_Unit(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr py::Params<7> params(
      "Zorvex_Optimal_Base_Unit", {"casino", "table", "currency", "initial_balance", "goal", "max_loss", "username"});
  return py::guard([&] {
    PyObject* a[7];
    params.bind(args, nargs, kwnames, a);
    return evaluation::zorvex_optimal_base_unit(module, a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
  });
}

// "\xe2\x89\xa5" is the UTF-8 of the greater-than-or-equal sign.
constexpr const char* kFirstTwoDozensDoc =
    "\n"
    "    Returns exactly two dozens:\n"
    "      - If results contain \xe2\x89\xa5"
    "2 distinct nonzero dozens, returns the first two in order seen.\n"
    "      - If all nonzero results map to the same dozen, returns [that_dozen, one_other_dozen].\n"
    "      - If there are no nonzero dozens in results, returns [1, 3] by default.\n"
    "    ";

// For the shims with four parameters. Flags and signature must agree, since the interpreter picks
// the calling convention from the flags alone.
constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

// Function objects made from this table keep pointers into it, so it has static storage and must
// outlive them. The all-null entry marks the end; new functions go above it.
PyMethodDef methods[] = {
    {"read_data_from_file", read_data_from_file, METH_O, nullptr},
    {"process_data", process_data, METH_O, nullptr},
    {"get_dozen", get_dozen, METH_O, nullptr},
    {"last_two_hit", last_two_hit, METH_O, nullptr},
    {"first_two_dozens", first_two_dozens, METH_O, kFirstTwoDozensDoc},
    {"farthest_dozen", farthest_dozen, METH_O, nullptr},
    {"winning_dozen", winning_dozen, METH_O, nullptr},
    {"FTW_Fathest_Dozens", py::method(FTW_Fathest_Dozens), kFast, nullptr},
    {"get_number_straight_ups", stake<dozen::get_number_straight_ups>, METH_O, nullptr},
    {"amount_per_dozen", stake<dozen::amount_per_dozen>, METH_O, nullptr},
    {"amount_per_straight_up_number", stake<dozen::amount_per_straight_up_number>, METH_O, nullptr},
    {"bet_amount_per_step", stake<dozen::bet_amount_per_step>, METH_O, nullptr},
    {"profit_on_step", py::method(profit_on_step), kFast, nullptr},
    {"Zorvex_Strategy", py::method(Zorvex_Strategy), kFast, nullptr},
    {"Zorvex_Simulator", py::method(Zorvex_Simulator), kFast, nullptr},
    {"Zorvex_Percentage", py::method(Zorvex_Percentage), kFast, nullptr},
    {"Zorvex_Optimal_Base_Unit", py::method(Zorvex_Optimal_Base_Unit), kFast, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyMethodDef* method_table() noexcept { return methods; }

}  // namespace zorvex
