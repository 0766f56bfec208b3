// The chance to reach the goal, from 10,000 simulated runs.
#pragma once

#include "common/pyref.hpp"

namespace zorvex::evaluation {

py::Ref zorvex_percentage(PyObject* module, PyObject* base_unit, PyObject* initial_balance, PyObject* goal,
                          PyObject* max_loss, PyObject* username, PyObject* already_checked);

}  // namespace zorvex::evaluation
