#include "zorvex/evaluation/run.hpp"

#include "zorvex/evaluation/namespace_watch.hpp"
#include "zorvex/evaluation/run_paths.hpp"
#include "zorvex/live/host/bridge.hpp"

namespace zorvex::evaluation {

void Wheel::look_up() {
  // The module can have been given another class since (a module's __class__ can be set).
  if (kept_from_ && NamespaceWatch::changes() == kept_at_ && PyModule_CheckExact(kept_from_.get())) {
    looked_up_ = true;
    return;
  }
  host::SpinWheelLookup found = host::look_up_spin_wheel(module_);
  // Nothing is released before the lookup is watched and stamped: releasing the previous module
  // or wheel may run their code, which may change what was just looked up (and is then counted).
  const py::Ref previous_module = std::move(kept_from_);
  py::Ref previous_wheel;
  if (call_) {
    previous_wheel = call_->retarget(found.callable.get());
  } else {
    call_ = std::make_unique<WheelCall>(found.callable.get());
  }
  if (found.plain && NamespaceWatch::watch(PyModule_GetDict(module_)) &&
      NamespaceWatch::watch(PyModule_GetDict(found.percentages.get()))) {
    kept_from_ = std::move(found.percentages);
    kept_at_ = NamespaceWatch::changes();
  }
  looked_up_ = true;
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

Verdict play_prepared(Wheel& wheel, const PreparedRun& run, Pacer& pacer) {
  wheel.start_run();
  if (run.plan.usable) {
    RunState state;  // set only when the native loop hands the run over
    const Handover native = play_native(wheel, run.plan, run.start, state, pacer);
    if (native.finished) return native.verdict;
    return play_general(wheel, run.settings, state, native.pending, pacer);
  }
  RunState state = run.start;
  return play_general(wheel, run.settings, state, {}, pacer);
}

Verdict play_run(PyObject* module, const RunArguments& arguments, Pacer& pacer) {
  Wheel wheel(module);
  return play_prepared(wheel, prepare_run(arguments), pacer);
}

}  // namespace zorvex::evaluation
