// The chance to reach the goal, from 10,000 simulated runs.
#pragma once

#include "common/pyref.hpp"
#include "zorvex/evaluation/pacer.hpp"
#include "zorvex/evaluation/run.hpp"

namespace zorvex::evaluation {

// round(yes_runs * 100 / 10000, 2) over 10,000 runs; the base unit must be playable.
double estimate(PyObject* module, const RunArguments& arguments, Pacer& pacer);

py::Ref zorvex_percentage(PyObject* module, PyObject* base_unit, PyObject* initial_balance, PyObject* goal,
                          PyObject* max_loss, PyObject* username, PyObject* already_checked);

}  // namespace zorvex::evaluation
