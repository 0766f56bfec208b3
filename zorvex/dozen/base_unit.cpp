/*
 * Tests a base unit in two steps, sign first and then rounded stake; the raising variant repeats
 * both so that each failure gets its own message.
 */
#include "zorvex/dozen/base_unit.hpp"

#include "zorvex/num.hpp"

namespace zorvex::dozen {

namespace {

bool positive(PyObject* base_unit) { return gt(Num::of(base_unit), Num::integer(0)); }

// With 0.0002 the product 0.004 rounds to 0.0; with 0.001 it stays 0.02.
bool stake_rounds_to_zero(PyObject* base_unit) {
  return eq(round2(mul(Num::integer(20), Num::of(base_unit))), Num::integer(0));
}

}  // namespace

bool playable_base_unit(PyObject* base_unit) { return positive(base_unit) && !stake_rounds_to_zero(base_unit); }

void require_playable_base_unit(PyObject* base_unit) {
  if (!positive(base_unit)) {
    PyErr_Format(PyExc_ValueError, "base_unit must be greater than 0, got %R", base_unit);
    py::fail();
  }
  if (stake_rounds_to_zero(base_unit)) {
    PyErr_Format(PyExc_ValueError,
                 "base_unit %R is too small: a stake of 20 units rounds to 0.00, so a run could never end", base_unit);
    py::fail();
  }
}

}  // namespace zorvex::dozen
