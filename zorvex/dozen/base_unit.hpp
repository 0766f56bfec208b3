// Base units that let a run end: a stake of 20 units must be worth at least a cent, or every
// stake and return is 0, the balance never moves and a run with a goal never finishes.
#pragma once

#include "common/pyref.hpp"

namespace zorvex::dozen {

// `base_unit > 0 and round(20 * base_unit, 2) != 0`; a value that cannot be compared with
// numbers raises the interpreter's TypeError.
bool playable_base_unit(PyObject* base_unit);
// Raises ValueError naming the value when it is not playable.
void require_playable_base_unit(PyObject* base_unit);

}  // namespace zorvex::dozen
