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

#include "zorvex/dozen/progression.hpp"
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

// The state of the native loop: the interpreter's values as doubles, and the covered numbers as
// a bit set with their order kept for the hand-over.
struct NativeState {
  double balance = 0;
  double initial_balance_1 = 0;
  double bet_amount = 0;
  long long step = 1;
  std::uint64_t covered = 0;  // bit r: result r is covered straight up
  signed char order[8];       // the covered results in the order they came
  int count = 0;
};

// The progression's rules on doubles. The plan's figures are copied in, so that they stay in
// registers across the host's spin call.
template <bool kWhole>
class NativeRules {
 public:
  using Money = double;
  using Result = long long;

  explicit NativeRules(const NativePlan& plan) noexcept
      : plan_(plan),
        base_unit_(plan.base_unit),
        loss_floor_(plan.loss_floor),
        target_(plan.target),
        ten_units_(plan.ten_units),
        restart_stake_(plan.restart_stake) {}

  static bool pair_hit(long long result) noexcept { return result >= 1 && result <= 24; }  // dozens 1 and 2
  static bool covers(const NativeState& s, long long result) noexcept { return ((s.covered >> result) & 1U) != 0; }
  static void cover(NativeState& s, long long result) noexcept {
    s.covered |= std::uint64_t{1} << result;
    s.order[s.count++] = static_cast<signed char>(result);
  }
  static void uncover_all(NativeState& s) noexcept {
    s.covered = 0;
    s.count = 0;
  }
  double paid(const NativeState& s, long long /*result*/, bool pair_hit) const {
    if (pair_hit) return s.step <= 9 ? plan_.dozen_return[s.step] : cents<kWhole>(base_unit_ * dozen_return(s.step));
    return s.step <= 9 ? plan_.number_return[s.step] : cents<kWhole>(base_unit_ * number_return(s.step));
  }
  static double add_return(double balance, double paid) noexcept { return balance + paid; }

  static double round2(double x) { return cents<kWhole>(x); }
  static double add(double a, double b) noexcept { return a + b; }
  static double sub(double a, double b) noexcept { return a - b; }
  static bool ge(double a, double b) noexcept { return a >= b; }
  static bool le(double a, double b) noexcept { return a <= b; }
  static bool lt(double a, double b) noexcept { return a < b; }

  double loss_floor() const noexcept { return loss_floor_; }
  double target() const noexcept { return target_; }
  double ten_units() const noexcept { return ten_units_; }
  double restart_stake() const noexcept { return restart_stake_; }
  double stake_of(long long step) const noexcept { return plan_.stake[step]; }
  static double doubled(double bet) { return cents<kWhole>(2.0 * bet); }

 private:
  const NativePlan& plan_;
  const double base_unit_;
  const double loss_floor_;  // the loss limit
  const double target_;
  const double ten_units_;
  const double restart_stake_;
};

template <bool kWhole>
Handover play_loop(Wheel& wheel, const NativePlan& plan, const RunState& start, RunState& state, Pacer& pacer) {
  const NativeRules<kWhole> rules(plan);
  const bool unit_is_int = plan.unit_is_int;
  const bool balance_was_int = plan.balance_was_int;

  NativeState s;
  s.balance = value(start.balance);
  s.initial_balance_1 = value(start.initial_balance_1);
  s.bet_amount = value(start.bet_amount);
  bool restarted = false;
  WheelCall* spin = nullptr;  // set at the first spin, so also "a stake was taken"
  NativeResults results;

  auto hand_over = [&](py::Ref pending) {
    const bool staked = spin != nullptr;
    state.balance = typed(s.balance, balance_was_int && (unit_is_int || !staked));
    state.initial_balance_1 = typed(s.initial_balance_1, balance_was_int && (unit_is_int || !restarted));
    state.bet_amount = typed(s.bet_amount, unit_is_int);
    state.step = s.step;
    state.straight_up_numbers = py::Ref::steal(PyList_New(s.count));
    for (int i = 0; i < s.count; ++i) {
      PyList_SET_ITEM(state.straight_up_numbers.get(), i, py::long_from(s.order[i]).release());
    }
    Handover h;
    h.pending = std::move(pending);
    return h;
  };

  for (;;) {
    // Only what can have grown is tested. The reference balance is always a balance this test
    // passed (or is about to test again), and up to step 9 the stake is one of the plan's.
    if (!(std::fabs(s.balance) <= kStateLimit) ||
        (s.step > 9 && !(std::fabs(s.bet_amount) <= kStateLimit && s.step <= kStepLimit))) {
      return hand_over({});
    }
    if (!dozen::may_stake(rules, s)) break;
    pacer.tick();
    dozen::take_stake(rules, s);
    if (spin == nullptr) spin = &wheel.call();
    py::Ref drawn = (*spin)();
    long long result;
    if (!results.small(drawn.get(), result)) return hand_over(std::move(drawn));
    if (dozen::settle(rules, s, result) == dozen::Move::Restart) restarted = true;
  }
  Handover done;
  done.finished = true;
  done.verdict = s.balance >= rules.target() ? Verdict::Yes : Verdict::No;
  return done;
}

}  // namespace

Handover play_native(Wheel& wheel, const NativePlan& plan, const RunState& start, RunState& state, Pacer& pacer) {
  if (plan.unit_is_int && plan.balance_was_int) return play_loop<true>(wheel, plan, start, state, pacer);
  return play_loop<false>(wheel, plan, start, state, pacer);
}

}  // namespace zorvex::evaluation
