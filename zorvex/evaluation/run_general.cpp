// The run on the number core: every value and operation as the interpreter has it, for any
// numbers (ints of any size, bools, subclasses, Fraction, Decimal) and any spin results.
#include <optional>

#include "zorvex/dozen/classify.hpp"
#include "zorvex/dozen/stakes.hpp"
#include "zorvex/evaluation/run_paths.hpp"
#include "zorvex/evaluation/wheel_call.hpp"
#include "zorvex/globals.hpp"

namespace zorvex::evaluation {

namespace {

class GeneralRun {
 public:
  GeneralRun(const RoundedSettings& settings, RunState& state)
      : s_(settings), st_(state), first_dozen_(py::long_from(1)), second_dozen_(py::long_from(2)) {
    if (!st_.straight_up_numbers) st_.straight_up_numbers = py::Ref::steal(PyList_New(0));
  }

  bool may_spin() const {
    return ge(st_.balance, add(sub(s_.initial_balance, s_.max_loss), st_.bet_amount)) &&
           lt(st_.balance, add(s_.initial_balance, s_.goal));
  }

  void stake() { st_.balance = round2(sub(st_.balance, st_.bet_amount)); }

  void settle(PyObject* result) {
    PyObject* covered = st_.straight_up_numbers.get();
    const int dozen = dozen::get_dozen(result);
    const bool win = dozen == 1 || dozen == 2 || py::check(PySequence_Contains(covered, result)) == 1;
    if (win) {
      const Num units =
          dozen::profit_on_step(result, first_dozen_.get(), second_dozen_.get(), covered, dozen::Step::of(st_.step));
      st_.balance = round2(iadd(st_.balance, round2(mul(s_.base_unit, units))));
      if (won_back()) restart();
      return;
    }
    ++st_.step;
    if (st_.step <= 9) {  // steps 2..9 pay for one more covered number each; later steps only double
      py::check(PyList_Append(covered, result));
      st_.bet_amount = round2(mul(dozen::bet_amount_per_step(dozen::Step::of(st_.step)), s_.base_unit));
    } else {
      st_.bet_amount = round2(mul(Num::integer(2), st_.bet_amount));
    }
  }

  Verdict verdict() const { return ge(st_.balance, add(s_.initial_balance, s_.goal)) ? Verdict::Yes : Verdict::No; }

 private:
  // Back at the reference balance, or within 10 units below it.
  bool won_back() const {
    if (ge(st_.balance, st_.initial_balance_1)) return true;
    const Num lower = sub(st_.initial_balance_1, round2(mul(Num::integer(10), s_.base_unit)));
    return le(lower, st_.balance) && le(st_.balance, st_.initial_balance_1);
  }

  void restart() {
    st_.initial_balance_1 = st_.balance;
    st_.step = 1;
    st_.straight_up_numbers = py::Ref::steal(PyList_New(0));
    st_.bet_amount = round2(mul(Num::integer(20), s_.base_unit));
  }

  const RoundedSettings& s_;
  RunState& st_;
  py::Ref first_dozen_, second_dozen_;
};

}  // namespace

Verdict play_general(Wheel& wheel, const RoundedSettings& settings, RunState& state, const py::Ref& pending,
                     Pacer& pacer) {
  GeneralRun run(settings, state);
  if (pending) run.settle(pending.get());
  std::optional<WheelCall> spin;
  while (run.may_spin()) {
    pacer.tick();
    run.stake();
    if (!spin) spin.emplace(wheel.callable());
    py::Ref result = (*spin)();
    run.settle(result.get());
  }
  return run.verdict();
}

}  // namespace zorvex::evaluation
