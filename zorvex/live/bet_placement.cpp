/*
 * Turns the run's step and flags into clicks on the table. place_bet clicks the screen centre,
 * then either uses the table's repeat and double controls or lays new chips: step 1 directly,
 * steps 2 to 9 through grow. Chips go through lay, which has the host split an amount of money
 * into chip values and counts, then clicks each target that many times. The balance and the stake
 * are left for the caller to update.
 */
#include "zorvex/live/bet_placement.hpp"

#include <initializer_list>

#include "common/sequences.hpp"
#include "zorvex/dozen/classify.hpp"
#include "zorvex/dozen/form_data.hpp"
#include "zorvex/dozen/pair_selection.hpp"
#include "zorvex/globals.hpp"
#include "zorvex/live/host/bridge.hpp"
#include "zorvex/pause.hpp"

namespace zorvex::live {

namespace {

const Name kItems("items");

bool is_stake_us(const LiveRun& run) { return py::equals_text(run.arguments.casino, "Stake_us"); }

// Number stands for run.result, the last result read. It is laid only from step 2 on, as
// run.result is still None before the first spin settles.
enum class Target { FirstDozen, SecondDozen, Number };

void click(LiveRun& run, Target target) {
  const StrategyArguments& s = run.arguments;
  switch (target) {
    case Target::FirstDozen:
      host::click_on_twelve(run.module, s.casino, s.table, run.first_dozen.get());
      break;
    case Target::SecondDozen:
      host::click_on_twelve(run.module, s.casino, s.table, run.second_dozen.get());
      break;
    case Target::Number:
      host::click_on_number(run.module, s.casino, s.table, run.result.get());
      break;
  }
}

// How many times `for _ in range(count)` runs: none for a negative count. A count past int64
// would click for ever (2**63 clicks, 0.05 s apart), so it is refused before its first click.
long long click_count(PyObject* count) {
  py::Ref index = py::Ref::steal(PyNumber_Index(count));
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  // -1 is also a valid count, so only a set exception tells a failed conversion apart.
  if (n == -1 && PyErr_Occurred()) py::fail();
  if (overflow > 0) {
    PyErr_Format(PyExc_OverflowError,
                 "Orvane.find_best_combination answered a chip count of %R, more than a run can click", index.get());
    py::fail();
  }
  return overflow < 0 || n < 0 ? 0 : n;
}

// Asks the host for the chips that make up round(units * base_unit, 2) and lays them: all chips
// of one value on every target in turn, then the next value.
void lay(LiveRun& run, long long units, std::initializer_list<Target> targets) {
  const StrategyArguments& s = run.arguments;
  // One unit is round(base_unit, 2) itself, not a product.
  Num money = units == 1 ? round2(run.base_unit) : round2(mul(Num::integer(units), run.base_unit));
  py::Ref amount = money.object();
  py::Ref mapping = host::find_best_combination(run.module, s.casino, s.table, s.currency, amount.get(), s.version);
  py::Ref items_fn = attr(mapping.get(), kItems);
  py::Ref items = call(items_fn.get());
  py::Ref it = py::Ref::steal(PyObject_GetIter(items.get()));
  // Taken once for all chips: run.balance is lowered only after place_bet returns, so the host
  // sees the balance from before this bet.
  py::Ref balance = run.balance.object();
  while (py::Ref entry = py::Ref::steal_maybe(PyIter_Next(it.get()))) {
    auto [chip, count] = py::unpack2(entry.get());
    // The chip is selected once, then clicked on the targets. For two dozens, {5: 2, 1: 1} gives
    // chip 5 twice on the first and twice on the second, then chip 1 once on each.
    host::click_at_base_unit(run.module, s.casino, s.table, s.currency, chip.get(), balance.get(),
                             run.initial_balance.object().get(), s.version);
    for (Target target : targets) {
      const long long n = click_count(count.get());
      for (long long i = 0; i < n; ++i) {
        click(run, target);
        pause(run.module, 0.05);
      }
    }
  }
  // PyIter_Next returns null both at the end and on an error, so the exception is checked after
  // the loop.
  if (PyErr_Occurred()) py::fail();
}

void repeat_control(LiveRun& run) {
  const StrategyArguments& s = run.arguments;
  host::click_at_repeat(run.module, s.casino, s.table, run.initial_balance.object().get(), s.version);
}

void double_control(LiveRun& run) {
  const StrategyArguments& s = run.arguments;
  host::click_at_double(run.module, s.casino, s.table, run.initial_balance.object().get(), s.version);
}

// The follow-the-winner pair for the new progression.
void choose_pair(LiveRun& run) {
  const StrategyArguments& s = run.arguments;
  if (!is_stake_us(run)) {
    py::Ref pair = dozen::ftw_fathest_dozens(run.module, s.casino, s.table);
    auto [first, second] = py::unpack2(pair.get());
    run.first_dozen = std::move(first);
    run.second_dozen = std::move(second);
    return;
  }
  // A copy is reversed, because run.results must stay oldest first: the driver appends each new
  // result at its end.
  py::Ref newest_first = py::Ref::steal(PyList_GetSlice(run.results.get(), 0, PY_SSIZE_T_MAX));
  py::check(PyList_Reverse(newest_first.get()));
  run.first_dozen = py::long_from(dozen::winning_dozen(newest_first.get()));
  run.second_dozen = py::long_from(dozen::farthest_dozen(newest_first.get()));
}

// Steps 2-9: the previous bet again, the step's new chips, then the whole doubled.
void grow(LiveRun& run) {
  // Traced in units, with 10 on each dozen from step 1: step 2 repeats that, adds 1 to both dozens
  // and the number, and doubles to 22, 22 and 2. Step 3 adds 2 to the number only and doubles to
  // 44, 44 and 8.
  repeat_control(run);
  pause(run.module, 0.1);
  constexpr auto D1 = Target::FirstDozen, D2 = Target::SecondDozen, N = Target::Number;
  switch (run.step) {
    case 2:
      lay(run, 1, {D1, D2, N});
      break;
    case 3:
      lay(run, 2, {N});
      break;
    case 4:
      lay(run, 4, {N});
      break;
    case 5:
      lay(run, 8, {N});
      break;
    case 6:
      lay(run, 16, {N});
      break;
    case 7:
      lay(run, 32, {D1, D2, N});
      break;
    case 8:
      lay(run, 128, {D1, D2});
      lay(run, 64, {N});
      break;
    case 9:
      lay(run, 256, {D1, D2});
      lay(run, 128, {N});
      break;
    default:
      break;
  }
  double_control(run);
}

}  // namespace

void place_bet(LiveRun& run) {
  py::Ref two = py::long_from(2);
  py::Ref x = py::Ref::steal(PyNumber_TrueDivide(run.screen_width.get(), two.get()));
  py::Ref y = py::Ref::steal(PyNumber_TrueDivide(run.screen_height.get(), two.get()));
  host::click_at(run.module, x.get(), y.get());
  pause(run.module, 0.01);
  host::click_at(run.module, x.get(), y.get());

  // The flag outranks the step, and past step 9 this branch alone lays a bet.
  if (run.repeat) {
    repeat_control(run);
    if (run.double_up) {
      pause(run.module, is_stake_us(run) ? 0.5 : 0.2);
      double_control(run);
    }
    return;
  }
  if (run.step == 1) {
    // The pair is chosen only for a fresh step 1. A repeated bet has returned above, so it keeps
    // the dozens already in the run.
    if (py::equals_text(run.dozen_bet.get(), dozen::kFollowTheWinner)) choose_pair(run);
    lay(run, 10, {Target::FirstDozen, Target::SecondDozen});
  } else if (run.step <= 9) {
    grow(run);
  }
}

}  // namespace zorvex::live
