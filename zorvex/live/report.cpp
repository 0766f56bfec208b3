/*
 * Turns the state of a LiveRun into graph updates during play and, at the end, into an outcome
 * word, saved records and a mail. With statistics on, open_window has to come first, since it
 * stores the graph object that show later fetches through window. feed_window draws the run's
 * spins and balances lists as they stand and adds nothing to them, while report appends the last
 * point itself. Amounts stay Num values for the tests in outcome and become Python objects when
 * handed to the host.
 */
#include "zorvex/live/report.hpp"

#include "common/sequences.hpp"
#include "zorvex/globals.hpp"
#include "zorvex/live/host/bridge.hpp"

namespace zorvex::live {

namespace {

const Name kTime("time"), kDatetime("datetime"), kNow("now"), kStrftime("strftime");

// Asked at every use, as the same Python code asks it: its answer may change during the run.
bool stats_on(const LiveRun& run) { return py::truth(run.arguments.liveStats); }

// The window as that code's variable holds it. A `liveStats` that was false when the window would
// have opened and is true later meets a variable that was never assigned: Python raises
// UnboundLocalError there, before the call.
PyObject* window(const LiveRun& run) {
  if (!run.live_graph) {
    PyErr_SetString(PyExc_UnboundLocalError,
                    "cannot access local variable 'live_graph' where it is not associated with a value");
    py::fail();
  }
  return run.live_graph.get();
}

void show(LiveRun& run, PyObject* spins, PyObject* balances, PyObject* bet_amount) {
  // A reference of its own keeps the graph alive through both host calls, even should
  // run.live_graph change meanwhile.
  py::Ref graph = py::Ref::borrow(window(run));
  py::Ref name = py::str_from(kDisplayName);
  host::update_graph(graph.get(), name.get(), spins, balances, bet_amount);
  host::keep_alive(graph.get());
}

// The first match wins. With initial_balance 100, goal 50, max_loss 40 and bet_amount 10, a
// balance of 150 or more is Won and one below 100 - 40 + 10 = 70 is Lost, while exactly 70 gives
// Table Limit.
const char* outcome(const LiveRun& run) {
  if (ge(run.balance, add(run.initial_balance, run.goal))) return "Won";
  // A bet above max_loss lifts this limit over the starting balance (100 - 5 + 10 = 105), so the
  // inequality test leaves an unchanged 100 to Tied.
  if (lt(run.balance, add(sub(run.initial_balance, run.max_loss), round2(run.bet_amount))) &&
      compare(run.balance, run.initial_balance, Py_NE)) {
    return "Lost";
  }
  if (eq(run.balance, run.initial_balance)) return "Tied";
  return "Table Limit";
}

// Orvane.format_time(int(time.time() - start))
py::Ref total_time(const LiveRun& run) {
  py::Ref now = global_attr(run.module, kTime, kTime);
  py::Ref end = call(now.get());
  py::Ref elapsed = py::Ref::steal(PyNumber_Subtract(end.get(), run.start.get()));
  // Truncates toward zero as int() does: 59.9 seconds become 59.
  py::Ref seconds = py::Ref::steal(PyNumber_Long(elapsed.get()));
  return host::format_time(run.module, seconds.get());
}

// datetime.now().strftime("%d/%m/%Y")
py::Ref formatted_date(const LiveRun& run) {
  py::Ref now = global_attr(run.module, kDatetime, kNow);
  py::Ref current_date = call(now.get());
  py::Ref strftime = attr(current_date.get(), kStrftime);
  py::Ref format = py::str_from("%d/%m/%Y");
  return call(strftime.get(), format.get());
}

}  // namespace

void open_window(LiveRun& run) {
  if (!stats_on(run)) return;
  py::Ref title = py::str_from("Live Stats"), name = py::str_from(kDisplayName),
          icon = py::str_from("assets/Orvane_logo.ico");
  py::Ref initial_balance = run.initial_balance.object();
  // Stored before show runs, because show reads it back through window.
  run.live_graph = host::live_graph(run.module, title.get(), name.get(), icon.get(), initial_balance.get());
  py::Ref spins = py::list_of({py::long_from(0).get()});
  py::Ref balances = py::list_of({initial_balance.get()});
  py::Ref zero = py::long_from(0);
  show(run, spins.get(), balances.get(), zero.get());
}

void feed_window(LiveRun& run) {
  if (!stats_on(run)) return;
  show(run, run.spins.get(), run.balances.get(), run.bet_amount.object().get());
}

void report(LiveRun& run) {
  const StrategyArguments& s = run.arguments;
  // The lists grow even without a window, since save_balance receives them below.
  py::append(run.spins.get(), py::long_from(run.spin).get());
  py::Ref balance = run.balance.object();
  py::append(run.balances.get(), balance.get());
  if (stats_on(run)) show(run, run.spins.get(), run.balances.get(), py::long_from(0).get());

  py::Ref word = py::str_from(outcome(run));
  run.result = word;  // the last result gives way to the outcome word
  py::Ref time_text = total_time(run);
  py::Ref date = formatted_date(run);

  host::save_balance(run.module, run.spins.get());
  host::save_balance(run.module, run.balances.get());

  py::Ref name = py::str_from(kDisplayName);
  py::Ref initial_balance = run.initial_balance.object(), goal = run.goal.object();
  py::Ref row = py::list_of({date.get(), s.casino, name.get(), s.base_unit, initial_balance.get(), goal.get(),
                             balance.get(), word.get(), time_text.get()});
  host::save_data(run.module, row.get());

  // These pointers are borrowed; the local Refs and run keep their objects alive until send_email
  // returns.
  PyObject* const mail[11] = {
      s.casino,      s.table,    s.to_addr,       word.get(), s.currency, s.base_unit, initial_balance.get(),
      balance.get(), goal.get(), time_text.get(), name.get()};
  host::send_email(run.module, mail, run.from_addr.get());

  // Comes last, so the records and the mail do not wait for host::run to return.
  if (stats_on(run)) host::run(window(run));
}

}  // namespace zorvex::live
