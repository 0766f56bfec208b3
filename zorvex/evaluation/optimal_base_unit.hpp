// The best of the host's candidate base units for a table.
#pragma once

#include "common/pyref.hpp"

namespace zorvex::evaluation {

// (base unit as the host listed it, its percentage).
py::Ref zorvex_optimal_base_unit(PyObject* module, PyObject* casino, PyObject* table, PyObject* currency,
                                 PyObject* initial_balance, PyObject* goal, PyObject* max_loss, PyObject* username);

}  // namespace zorvex::evaluation
