// What the two ways of playing a run share: its fixed settings, its state as interpreter values,
// and the wheel.
//
// A run starts on the native loop (plain doubles, exact for every value it admits) and moves to
// the general loop (the number core, any interpreter number) when a value leaves that range; the
// hand-over converts the state back to the values and types the interpreter would hold.
#pragma once

#include <cstdint>
#include <memory>

#include "common/pyref.hpp"
#include "zorvex/evaluation/run.hpp"
#include "zorvex/evaluation/wheel_call.hpp"
#include "zorvex/num.hpp"

namespace zorvex::evaluation {

// The settings after the run's own rounding.
struct RoundedSettings {
  Num base_unit;
  Num initial_balance;
  Num goal;
  Num max_loss;
};

struct RunState {
  Num balance;
  Num initial_balance_1;  // reference balance of the current progression
  Num bet_amount;         // money stake of the next spin
  long long step = 1;
  py::Ref straight_up_numbers;  // list of covered results; made when first needed
};

// `Percentages.spin_wheel` for one call's runs: looked up at each run's first spin and kept for
// the rest of that run, called through one WheelCall for all of them. A lookup made the plain way
// stands for the next runs' lookups while neither namespace it read has changed.
class Wheel {
 public:
  explicit Wheel(PyObject* module) noexcept : module_(module) {}
  // A new run: its first spin looks the wheel up again.
  void start_run() noexcept { looked_up_ = false; }
  // The run's wheel, looked up now when this is the run's first spin.
  WheelCall& call() {
    if (!looked_up_) look_up();
    return *call_;
  }

 private:
  void look_up();

  PyObject* module_;
  bool looked_up_ = false;
  std::unique_ptr<WheelCall> call_;  // made at the first lookup
  py::Ref kept_from_;                // the host module a kept lookup went through; null: none kept
  std::uint64_t kept_at_ = 0;        // NamespaceWatch::changes() when it was made
};

// What the native loop needs from the settings, worked out once.
struct NativePlan {
  bool usable = false;  // every setting a plain int or float within the native range
  bool unit_is_int = false;
  bool balance_was_int = false;
  double base_unit = 0;
  double loss_floor = 0;     // initial_balance - max_loss
  double target = 0;         // initial_balance + goal
  double ten_units = 0;      // round(10 * base_unit, 2)
  double restart_stake = 0;  // round(20 * base_unit, 2)
  // Steps 1..9 in money, rounded to cents: the stake, the return of a dozen hit, of a covered number.
  double stake[10] = {};
  double dozen_return[10] = {};
  double number_return[10] = {};
};
NativePlan plan_native(const RoundedSettings& settings);

// A run with its settings rounded and its state at the first spin. When every argument is a plain
// int or float the rounding has no side effects, so an estimate prepares once and replays it.
struct PreparedRun {
  RoundedSettings settings;
  RunState start;
  NativePlan plan;
  bool replayable = false;
};
PreparedRun prepare_run(const RunArguments& arguments);
Verdict play_prepared(Wheel& wheel, const PreparedRun& run, Pacer& pacer);

// The native loop's answer: a verdict, or the run handed over (with a drawn, unsettled result).
struct Handover {
  bool finished = false;
  Verdict verdict = Verdict::No;
  py::Ref pending;
};

// Plays natively from `start`, the run's state at its first spin; a run handed over leaves its
// state in `state`.
Handover play_native(Wheel& wheel, const NativePlan& plan, const RunState& start, RunState& state, Pacer& pacer);
// Plays on from `state`, settling `pending` first when there is one.
Verdict play_general(Wheel& wheel, const RoundedSettings& settings, RunState& state, const py::Ref& pending,
                     Pacer& pacer);

}  // namespace zorvex::evaluation
