// The live run: settings, set-up, the table wait, the loop of bets and results, the report.
//
// A placed bet stays pending until its result has been read: a pass with a pending bet places
// nothing and takes nothing off, it only waits for the betting time to close and the table to
// take bets again. So the table never carries a bet twice, the balance always matches it, and
// the loop's limits are checked only between settled spins.
#include "zorvex/live/driver.hpp"

#include "common/sequences.hpp"
#include "zorvex/dozen/base_unit.hpp"
#include "zorvex/dozen/classify.hpp"
#include "zorvex/dozen/stakes.hpp"
#include "zorvex/globals.hpp"
#include "zorvex/live/bet_placement.hpp"
#include "zorvex/live/dozen_settings.hpp"
#include "zorvex/live/host/bridge.hpp"
#include "zorvex/live/live_run.hpp"
#include "zorvex/live/poll_pace.hpp"
#include "zorvex/live/report.hpp"
#include "zorvex/live/sender_address.hpp"
#include "zorvex/pause.hpp"

namespace zorvex::live {

namespace {

using dozen::Step;

const Name kTime("time"), kPyautogui("pyautogui"), kSize("size");

// round(units * base_unit, 2)
Num money(const LiveRun& run, const Num& units) { return round2(mul(units, run.base_unit)); }

Num stake_of_step(const LiveRun& run) { return money(run, dozen::bet_amount_per_step(Step::of(run.step))); }

void set_up(LiveRun& run) {
  const StrategyArguments& s = run.arguments;
  py::Ref now = global_attr(run.module, kTime, kTime);
  run.start = call(now.get());
  py::Ref size_fn = global_attr(run.module, kPyautogui, kSize);
  py::Ref size = call(size_fn.get());
  auto [width, height] = py::unpack2(size.get());
  run.screen_width = std::move(width);
  run.screen_height = std::move(height);

  run.base_unit = Num::of(s.base_unit);
  run.initial_balance = round2(Num::of(s.initial_balance));
  run.initial_balance_1 = round2(run.initial_balance);
  run.balance = round2(run.initial_balance);
  run.max_loss = round2(Num::of(s.max_loss));
  run.goal = round2(Num::of(s.goal));

  run.results = py::new_list();
  run.straight_up_numbers = py::new_list();
  run.spins = py::new_list();
  run.balances = py::new_list();
  run.result = py::Ref::borrow(Py_None);

  run.max_bets = host::max_bets(run.module, s.casino, s.table);
  py::Ref five = py::long_from(5);
  run.max_dozen = py::Ref::steal(PyObject_GetItem(run.max_bets.get(), five.get()));
  run.bet_amount = stake_of_step(run);
}

// While the table shows its light state: mute it once and speak the message once, twice 7 s apart.
void wait_for_table(LiveRun& run) {
  const StrategyArguments& s = run.arguments;
  bool mute_called = false, message_told = false;
  PollPace pace;
  while (host::is_light(run.module, s.casino, s.table)) {
    pace.pass();
    if (!mute_called) {
      host::mute(run.module, s.casino, s.table);
      mute_called = true;
    }
    if (!message_told) {
      host::speak_message(run.module);
      pause(run.module, 7);
      host::speak_message(run.module);
      message_told = true;
    }
  }
}

// The three tests before a new bet: the stake fits the loss limit, the goal is ahead, and the
// step's stake per dozen, in money, is within the table's dozen limit.
bool may_go_on(const LiveRun& run) {
  if (!ge(run.balance, add(sub(run.initial_balance, run.max_loss), run.bet_amount))) return false;
  if (!lt(run.balance, add(run.initial_balance, run.goal))) return false;
  const Num per_dozen = money(run, dozen::amount_per_dozen(Step::of(run.step)));
  return le(per_dozen, Num::of(run.max_dozen.get()));
}

void bet(LiveRun& run) {
  py::append(run.spins.get(), py::long_from(run.spin - 1).get());
  py::append(run.balances.get(), run.balance.object().get());
  feed_window(run);
  place_bet(run);
  run.bet_amount = stake_of_step(run);
  run.balance = round2(sub(run.balance, round2(run.bet_amount)));
  run.pending = true;
}

void restart(LiveRun& run) {
  run.initial_balance_1 = run.balance;
  run.step = 1;
  run.straight_up_numbers = py::new_list();
  run.bet_amount = money(run, Num::integer(20));
  run.repeat = false;
}

void settle(LiveRun& run) {
  const StrategyArguments& s = run.arguments;
  run.pending = false;
  run.double_up = false;
  run.spin += 1;
  py::Ref one = py::long_from(1);
  run.result = host::result_check(run.module, s.casino, s.table, one.get());
  py::append(run.results.get(), run.result.get());

  PyObject* result = run.result.get();
  py::Ref dozen = py::long_from(dozen::get_dozen(result));
  const bool won = py::compare(dozen.get(), run.first_dozen.get(), Py_EQ) ||
                   py::compare(dozen.get(), run.second_dozen.get(), Py_EQ) ||
                   py::check(PySequence_Contains(run.straight_up_numbers.get(), result)) == 1;
  if (won) {
    const Num gross = dozen::profit_on_step(result, run.first_dozen.get(), run.second_dozen.get(),
                                            run.straight_up_numbers.get(), Step::of(run.step));
    run.balance = round2(add(run.balance, round2(mul(run.base_unit, gross))));
    const bool back = ge(run.balance, run.initial_balance_1) ||
                      (le(sub(run.initial_balance_1, money(run, Num::integer(10))), run.balance) &&
                       le(run.balance, run.initial_balance_1));
    if (back) {
      restart(run);
    } else {
      run.repeat = true;
    }
    return;
  }
  run.step += 1;
  if (run.step <= 9) {
    // From step 10 on the table's repeat lays no chip on a new number, so it is not covered.
    py::append(run.straight_up_numbers.get(), result);
    run.bet_amount = stake_of_step(run);
    run.repeat = false;
    run.double_up = false;
  } else {
    run.bet_amount = round2(mul(Num::integer(2), run.bet_amount));
    run.repeat = true;
    run.double_up = true;
  }
}

void play(LiveRun& run) {
  const StrategyArguments& s = run.arguments;
  PollPace pace;
  while (run.pending || may_go_on(run)) {
    pace.pass();
    if (!run.pending) {
      if (!host::can_I_bet(run.module, s.casino, s.table)) continue;
      bet(run);
    }
    if (!host::bet_time_closed(run.module, s.casino, s.table)) continue;
    if (!host::can_I_bet(run.module, s.casino, s.table)) continue;
    settle(run);
  }
}

}  // namespace

py::Ref zorvex_strategy(PyObject* module, const StrategyArguments& arguments) {
  dozen::require_playable_base_unit(arguments.base_unit);
  LiveRun run(module, arguments);
  run.from_addr = sender_address(module);
  read_dozen_settings(run);
  set_up(run);
  wait_for_table(run);
  open_window(run);
  play(run);
  report(run);
  return py::Ref::borrow(Py_None);
}

}  // namespace zorvex::live
