// One whole run of the strategy against the host's simulated spins.
#pragma once

#include "common/pyref.hpp"

namespace zorvex::evaluation {

// "yes" when the run reached its goal before its loss limit, else "no".
py::Ref zorvex_simulator(PyObject* module, PyObject* base_unit, PyObject* initial_balance, PyObject* goal,
                         PyObject* max_loss);

}  // namespace zorvex::evaluation
