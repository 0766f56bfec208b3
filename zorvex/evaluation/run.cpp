#include "zorvex/evaluation/run.hpp"

#include "zorvex/evaluation/run_paths.hpp"
#include "zorvex/live/host/bridge.hpp"

namespace zorvex::evaluation {

PyObject* Wheel::callable() {
  if (!spin_wheel_) spin_wheel_ = host::spin_wheel_callable(module_);
  return spin_wheel_.get();
}

PreparedRun prepare_run(const RunArguments& arguments) {
  PreparedRun run;
  RoundedSettings& settings = run.settings;
  RunState& state = run.start;
  const Num initial_balance = Num::of(arguments.initial_balance);
  const Num max_loss = Num::of(arguments.max_loss);
  const Num goal = Num::of(arguments.goal);
  settings.initial_balance = round2(initial_balance);
  state.initial_balance_1 = settings.initial_balance;
  state.balance = round2(settings.initial_balance);
  settings.max_loss = round2(max_loss);
  settings.goal = round2(goal);
  settings.base_unit = Num::of(arguments.base_unit);
  state.bet_amount = mul(Num::integer(20), settings.base_unit);  // not rounded at the start
  run.plan = plan_native(settings);
  run.replayable = initial_balance.kind() != Num::Kind::Obj && max_loss.kind() != Num::Kind::Obj &&
                   goal.kind() != Num::Kind::Obj && settings.base_unit.kind() != Num::Kind::Obj;
  return run;
}

Verdict play_prepared(PyObject* module, const PreparedRun& run, Pacer& pacer) {
  RunState state = run.start;
  Wheel wheel(module);
  py::Ref pending;
  if (run.plan.usable) {
    Handover native = play_native(wheel, run.plan, state, pacer);
    if (native.finished) return native.verdict;
    pending = std::move(native.pending);
  }
  return play_general(wheel, run.settings, state, pending, pacer);
}

Verdict play_run(PyObject* module, const RunArguments& arguments, Pacer& pacer) {
  return play_prepared(module, prepare_run(arguments), pacer);
}

}  // namespace zorvex::evaluation
