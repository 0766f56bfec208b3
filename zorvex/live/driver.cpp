// The live run: settings, set-up, the table wait, the loop of bets and results, the report.
//
// A placed bet stays pending until its result has been read: a pass with a pending bet places
// nothing and takes nothing off, it only waits for the betting time to close and the table to
// take bets again. So the table never carries a bet twice, the balance always matches it, and
// the loop's limits are checked only between settled spins.
#include "zorvex/live/driver.hpp"

#include "common/sequences.hpp"
#include "zorvex/dozen/base_unit.hpp"
#include "zorvex/dozen/object_rules.hpp"
#include "zorvex/dozen/progression.hpp"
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

// Live play adds a spin's return with `balance = balance + ...`.
using LiveRules = dozen::ObjectRules<dozen::ReturnAdded::Plus>;

LiveRules rules_of(const LiveRun& run) {
  return LiveRules(run.base_unit, run.initial_balance, run.max_loss, run.goal, run.first_dozen.get(),
                   run.second_dozen.get());
}

// The step's stake from the table, at any step: round(bet_amount_per_step(step) * base_unit, 2).
Num stake_of_step(const LiveRun& run) { return rules_of(run).stake_of(run.step); }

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
  const LiveRules rules = rules_of(run);
  if (!dozen::may_stake(rules, run)) return false;
  const Num per_dozen = rules.money(dozen::amount_per_dozen(Step::of(run.step)));
  return le(per_dozen, Num::of(run.max_dozen.get()));
}

// The stake comes from the table at every bet, and round(bet_amount, 2) comes off the balance.
void bet(LiveRun& run) {
  py::append(run.spins.get(), py::long_from(run.spin - 1).get());
  py::append(run.balances.get(), run.balance.object().get());
  feed_window(run);
  place_bet(run);
  run.bet_amount = stake_of_step(run);
  run.balance = round2(sub(run.balance, round2(run.bet_amount)));
  run.pending = true;
}

void settle(LiveRun& run) {
  const StrategyArguments& s = run.arguments;
  run.pending = false;
  run.double_up = false;
  run.spin += 1;
  py::Ref one = py::long_from(1);
  run.result = host::result_check(run.module, s.casino, s.table, one.get());
  py::append(run.results.get(), run.result.get());

  // The next bet follows from the move: the step's chips, or the bet on the table repeated (and
  // doubled from step 10, where the table's controls lay no chip on a new number).
  switch (dozen::settle(rules_of(run), run, run.result.get())) {
    case dozen::Move::Restart:
      run.repeat = false;
      break;
    case dozen::Move::SameStep:
      run.repeat = true;
      break;
    case dozen::Move::StepUp:
      run.repeat = false;
      run.double_up = false;
      break;
    case dozen::Move::DoubleUp:
      run.repeat = true;
      run.double_up = true;
      break;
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
