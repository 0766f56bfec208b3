// One simulated run of the strategy: dozens 1 and 2 on every spin, the stake table's progression,
// every losing number of the progression covered straight up (up to the eight that step 9 pays
// for), against the host's wheel.
#pragma once

#include "common/pyref.hpp"
#include "zorvex/evaluation/pacer.hpp"

namespace zorvex::evaluation {

enum class Verdict : bool { No, Yes };

// The run's four settings as the caller gave them (borrowed).
struct RunArguments {
  PyObject* base_unit;
  PyObject* initial_balance;
  PyObject* goal;
  PyObject* max_loss;
};

// Plays one run to its end; the base unit must already be known to be playable.
Verdict play_run(PyObject* module, const RunArguments& arguments, Pacer& pacer);

}  // namespace zorvex::evaluation
