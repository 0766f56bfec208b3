// The run on the number core: every value and operation as the interpreter has it, for any
// numbers (ints of any size, bools, subclasses, Fraction, Decimal) and any spin results.
#include "zorvex/dozen/object_rules.hpp"
#include "zorvex/dozen/progression.hpp"
#include "zorvex/evaluation/run_paths.hpp"
#include "zorvex/globals.hpp"

namespace zorvex::evaluation {

namespace {

// The simulator adds a spin's return with `balance += ...`.
using GeneralRules = dozen::ObjectRules<dozen::ReturnAdded::InPlace>;

}  // namespace

Verdict play_general(Wheel& wheel, const RoundedSettings& settings, RunState& state, const py::Ref& pending,
                     Pacer& pacer) {
  // The simulator always bets dozens 1 and 2.
  const py::Ref first_dozen = py::long_from(1), second_dozen = py::long_from(2);
  const GeneralRules rules(settings.base_unit, settings.initial_balance, settings.max_loss, settings.goal,
                           first_dozen.get(), second_dozen.get());
  if (!state.straight_up_numbers) state.straight_up_numbers = py::Ref::steal(PyList_New(0));
  if (pending) dozen::settle(rules, state, pending.get());
  while (dozen::may_stake(rules, state)) {
    pacer.tick();
    dozen::take_stake(rules, state);
    py::Ref result = wheel.call()();
    dozen::settle(rules, state, result.get());
  }
  return ge(state.balance, rules.target()) ? Verdict::Yes : Verdict::No;
}

}  // namespace zorvex::evaluation
