// The host bridge: the one place that names the host's operations.
//
// Every call looks its host module up in the `Zorvex` namespace now (the host or a test may
// swap `Zorvex.Orvane` at any moment), passes its arguments by position, and lets whatever the
// host raises reach the caller untouched: a failed call unwinds as `py::Error` with the host's
// exception, traceback included, still set.
#pragma once

#include "common/pyref.hpp"

namespace zorvex::host {

// Percentages
// `Percentages.spin_wheel`, and whether it was found the plain way: `Percentages` an entry of the
// module's namespace and a plain module, `spin_wheel` an entry of that module's namespace.
struct SpinWheelLookup {
  py::Ref callable;
  py::Ref percentages;
  bool plain = false;
};
SpinWheelLookup look_up_spin_wheel(PyObject* module);  // once for each simulated run

// Orvane: table limits and state
py::Ref max_bets(PyObject* module, PyObject* casino, PyObject* table);
bool is_light(PyObject* module, PyObject* casino, PyObject* table);
bool can_I_bet(PyObject* module, PyObject* casino, PyObject* table);
bool bet_time_closed(PyObject* module, PyObject* casino, PyObject* table);
void mute(PyObject* module, PyObject* casino, PyObject* table);
void speak_message(PyObject* module);
py::Ref result_check(PyObject* module, PyObject* casino, PyObject* table, PyObject* i);

// Orvane: clicks
void click_at(PyObject* module, PyObject* x, PyObject* y);
void click_at_repeat(PyObject* module, PyObject* casino, PyObject* table, PyObject* initial_balance, PyObject* version);
void click_at_double(PyObject* module, PyObject* casino, PyObject* table, PyObject* initial_balance, PyObject* version);
py::Ref find_best_combination(PyObject* module, PyObject* casino, PyObject* table, PyObject* currency, PyObject* amount,
                              PyObject* version);
void click_at_base_unit(PyObject* module, PyObject* casino, PyObject* table, PyObject* currency, PyObject* base_unit_1,
                        PyObject* balance, PyObject* initial_balance, PyObject* version);
void click_on_twelve(PyObject* module, PyObject* casino, PyObject* table, PyObject* dozen);
void click_on_number(PyObject* module, PyObject* casino, PyObject* table, PyObject* result);

// Orvane: report
py::Ref format_time(PyObject* module, PyObject* seconds);
void save_balance(PyObject* module, PyObject* values);
void save_data(PyObject* module, PyObject* row);
// `mail`: the eleven positional values, in order; `from_addr`: the sender.
void send_email(PyObject* module, PyObject* const (&mail)[11], PyObject* from_addr);

// Orvane: advice
py::Ref get_base_units(PyObject* module, PyObject* casino, PyObject* table, PyObject* currency);

// Live_Graph: the statistics window and its methods
py::Ref live_graph(PyObject* module, PyObject* title, PyObject* name, PyObject* icon, PyObject* initial_balance);
void update_graph(PyObject* graph, PyObject* name, PyObject* spins, PyObject* balances, PyObject* bet_amount);
void keep_alive(PyObject* graph);
void run(PyObject* graph);

}  // namespace zorvex::host
