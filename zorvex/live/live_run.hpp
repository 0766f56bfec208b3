// The state of one live run. The driver owns it for the length of the call; bet placement and
// the report take it by reference and keep nothing.
#pragma once

#include "common/pyref.hpp"
#include "zorvex/live/driver.hpp"
#include "zorvex/num.hpp"

namespace zorvex::live {

struct LiveRun {
  LiveRun(PyObject* m, const StrategyArguments& a) : module(m), arguments(a) {}

  PyObject* module;                    // the Zorvex module: every name is looked up in its namespace
  const StrategyArguments& arguments;  // borrowed from the call

  // Dozen settings and the sender of the report mail.
  py::Ref dozen_bet, first_dozen, second_dozen;
  py::Ref from_addr;

  // Set-up.
  py::Ref start;  // time.time() when set-up began
  py::Ref screen_width, screen_height;
  Num base_unit;  // as passed, never rounded
  Num initial_balance, initial_balance_1, balance, goal, max_loss, bet_amount;
  py::Ref max_bets, max_dozen;

  // The progression.
  long long step = 1;
  long long spin = 1;  // one more than the number of results read
  bool repeat = false;
  bool double_up = false;
  bool pending = false;  // a bet is on the table and its result not yet read
  py::Ref straight_up_numbers, results, spins, balances;
  py::Ref result;  // the last result read; None before the first

  py::Ref live_graph;  // only with liveStats
};

}  // namespace zorvex::live
