// Results to dozens, and dozens picked out of a spin history (newest first).
#pragma once

#include <array>

#include "common/pyref.hpp"

namespace zorvex::dozen {

// 1 for 1..12, 2 for 13..24, 3 for 25..36, 0 otherwise; compared as the interpreter compares.
int get_dozen(PyObject* result);
// The last two different nonzero values of `lst`, in their order in `lst` (a new list).
py::Ref last_two_hit(PyObject* lst);
// Exactly two different dozens seen first in `results`, with the documented fallbacks.
std::array<int, 2> first_two_dozens(PyObject* results);
int farthest_dozen(PyObject* results);
int winning_dozen(PyObject* results);

// A new list [a, b] of ints.
py::Ref int_pair(int a, int b);

}  // namespace zorvex::dozen
