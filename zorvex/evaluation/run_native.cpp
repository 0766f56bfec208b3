// The run on plain doubles: the loop behind every estimate, cheap next to the host's spin call.
//
// Exact for the values it admits. Float settings follow IEEE arithmetic, as the interpreter's
// floats do. Int settings and every amount made from them stay whole numbers below 2**52, where a
// double holds them exactly, so int arithmetic, int/float mixes (the int converts exactly) and
// comparisons give the interpreter's values; round(x, 2) of a whole number is the number itself.
// A value that leaves that range, or a spin result it cannot hold (native_result.hpp), hands the run
// over to the general loop with the state converted back to interpreter values of the right type.
#include <cmath>
#include <cstdint>
#include <optional>

#include "zorvex/evaluation/native_result.hpp"
#include "zorvex/evaluation/run_paths.hpp"
#include "zorvex/evaluation/wheel_call.hpp"
#include "zorvex/globals.hpp"

namespace zorvex::evaluation {

namespace {

constexpr double kSettingLimit = 281474976710656.0;  // 2**48: initial balance, goal, loss limit
constexpr double kBaseUnitLimit = 1073741824.0;      // 2**30
constexpr double kStateLimit = 562949953421312.0;    // 2**49: balance, reference, stake
constexpr long long kStepLimit = 60;

// Per step, in units: the whole stake, the return of a dozen hit, of a covered number.
constexpr double kStake[10] = {0, 20, 46, 96, 200, 416, 864, 1920, 4480, 10240};
constexpr double kDozenReturn[10] = {0, 30, 66, 132, 264, 528, 1056, 2304, 5376, 12288};
constexpr double kNumberReturn[10] = {0, 0, 72, 144, 288, 576, 1152, 2304, 4608, 9216};

double dozen_return(long long step) {
  return step <= 9 ? kDozenReturn[step] : std::ldexp(12288.0, static_cast<int>(step - 9));
}
double number_return(long long step) {
  return step <= 9 ? kNumberReturn[step] : std::ldexp(9216.0, static_cast<int>(step - 9));
}

bool within(const Num& n, double limit) {
  if (n.is_int()) return std::fabs(static_cast<double>(n.as_int())) <= limit;
  if (n.is_float()) return std::fabs(n.as_float()) <= limit;  // NaN and inf are not
  return false;
}

double value(const Num& n) { return n.is_int() ? static_cast<double>(n.as_int()) : n.as_float(); }

// An interpreter value of `d`, an int when the interpreter would hold one.
Num typed(double d, bool is_int) { return is_int ? Num::integer(static_cast<long long>(d)) : Num::real(d); }

}  // namespace

NativePlan plan_native(const RoundedSettings& s) {
  NativePlan plan;
  if (!within(s.base_unit, kBaseUnitLimit) || !within(s.initial_balance, kSettingLimit) ||
      !within(s.goal, kSettingLimit) || !within(s.max_loss, kSettingLimit)) {
    return plan;
  }
  plan.usable = true;
  plan.unit_is_int = s.base_unit.is_int();
  plan.balance_was_int = s.initial_balance.is_int();
  plan.base_unit = value(s.base_unit);
  plan.loss_floor = value(s.initial_balance) - value(s.max_loss);
  plan.target = value(s.initial_balance) + value(s.goal);
  plan.ten_units = detail::round2_double(10.0 * plan.base_unit);
  plan.restart_stake = detail::round2_double(20.0 * plan.base_unit);
  for (int step = 1; step <= 9; ++step) {
    plan.stake[step] = detail::round2_double(kStake[step] * plan.base_unit);
    plan.dozen_return[step] = detail::round2_double(plan.base_unit * kDozenReturn[step]);
    plan.number_return[step] = detail::round2_double(plan.base_unit * kNumberReturn[step]);
  }
  return plan;
}

namespace {

// round(x, 2), skipped where every amount is a whole number (int base unit and balance), which
// rounding leaves as it is.
template <bool kWhole>
double cents(double x) {
  if constexpr (kWhole) {
    return x;
  } else {
    return detail::round2_double(x);
  }
}

template <bool kWhole>
Handover play_loop(Wheel& wheel, const NativePlan& plan, RunState& state, Pacer& pacer) {
  const bool unit_is_int = plan.unit_is_int;
  const bool balance_was_int = plan.balance_was_int;
  const double base_unit = plan.base_unit;
  const double loss_floor = plan.loss_floor;  // the loss limit
  const double target = plan.target;
  const double ten_units = plan.ten_units;
  const double restart_stake = plan.restart_stake;

  double balance = value(state.balance);
  double reference = value(state.initial_balance_1);
  double bet = value(state.bet_amount);
  long long step = 1;
  std::uint64_t covered = 0;  // bit r: result r is covered straight up
  signed char order[8];       // the covered results in the order they came
  int count = 0;
  bool staked = false, restarted = false;
  std::optional<WheelCall> spin;
  NativeResults results;

  auto hand_over = [&](py::Ref pending) {
    state.balance = typed(balance, balance_was_int && (unit_is_int || !staked));
    state.initial_balance_1 = typed(reference, balance_was_int && (unit_is_int || !restarted));
    state.bet_amount = typed(bet, unit_is_int);
    state.step = step;
    state.straight_up_numbers = py::Ref::steal(PyList_New(count));
    for (int i = 0; i < count; ++i) {
      PyList_SET_ITEM(state.straight_up_numbers.get(), i, py::long_from(order[i]).release());
    }
    Handover h;
    h.pending = std::move(pending);
    return h;
  };

  for (;;) {
    if (!(std::fabs(balance) <= kStateLimit && std::fabs(reference) <= kStateLimit && std::fabs(bet) <= kStateLimit &&
          step <= kStepLimit)) {
      return hand_over({});
    }
    if (!(balance >= loss_floor + bet) || !(balance < target)) break;
    pacer.tick();
    balance = cents<kWhole>(balance - bet);
    staked = true;
    if (!spin) spin.emplace(wheel.callable());
    py::Ref drawn = (*spin)();
    long long result;
    if (!results.small(drawn.get(), result)) return hand_over(std::move(drawn));

    double money;                       // the spin's return, rounded to cents
    if (result >= 1 && result <= 24) {  // dozens 1 and 2
      money = step <= 9 ? plan.dozen_return[step] : cents<kWhole>(base_unit * dozen_return(step));
    } else if ((covered >> result) & 1U) {
      money = step <= 9 ? plan.number_return[step] : cents<kWhole>(base_unit * number_return(step));
    } else {
      ++step;
      if (step <= 9) {
        covered |= std::uint64_t{1} << result;
        order[count++] = static_cast<signed char>(result);
        bet = plan.stake[step];
      } else {
        bet = cents<kWhole>(2.0 * bet);
      }
      continue;
    }
    balance = cents<kWhole>(balance + money);
    if (balance >= reference || (reference - ten_units <= balance && balance <= reference)) {
      reference = balance;
      restarted = true;
      step = 1;
      covered = 0;
      count = 0;
      bet = restart_stake;
    }
  }
  Handover done;
  done.finished = true;
  done.verdict = balance >= target ? Verdict::Yes : Verdict::No;
  return done;
}

}  // namespace

Handover play_native(Wheel& wheel, const NativePlan& plan, RunState& state, Pacer& pacer) {
  if (plan.unit_is_int && plan.balance_was_int) return play_loop<true>(wheel, plan, state, pacer);
  return play_loop<false>(wheel, plan, state, pacer);
}

}  // namespace zorvex::evaluation
