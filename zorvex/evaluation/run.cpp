#include "zorvex/evaluation/run.hpp"

#include "zorvex/evaluation/run_state.hpp"
#include "zorvex/live/host/bridge.hpp"

namespace zorvex::evaluation {

PyObject* Wheel::callable() {
  if (!spin_wheel_) spin_wheel_ = host::spin_wheel_callable(module_);
  return spin_wheel_.get();
}

Verdict play_run(PyObject* module, const RunArguments& arguments, Pacer& pacer) {
  Settings settings;
  State state;
  settings.initial_balance = round2(Num::of(arguments.initial_balance));
  state.initial_balance_1 = settings.initial_balance;
  state.balance = round2(settings.initial_balance);
  settings.max_loss = round2(Num::of(arguments.max_loss));
  settings.goal = round2(Num::of(arguments.goal));
  settings.base_unit = Num::of(arguments.base_unit);
  state.bet_amount = mul(Num::integer(20), settings.base_unit);  // not rounded at the start

  Wheel wheel(module);
  Handover native = play_native(wheel, settings, state, pacer);
  if (native.finished) return native.verdict;
  return play_general(wheel, settings, state, std::move(native.pending), pacer);
}

}  // namespace zorvex::evaluation
