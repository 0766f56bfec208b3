/*
 * Works out stakes and returns in base units from a step. Up to step 9 the amounts come from a
 * table and small formulas; later steps double the step 9 amounts. Bet and return are built from
 * the same amounts, so changing one moves both.
 */
#include "zorvex/dozen/stakes.hpp"

#include "zorvex/dozen/classify.hpp"

namespace zorvex::dozen {

namespace {

// base * 2**(step - minus) for step >= minus: native while it fits int64, else an interpreter int.
Num doubled(long long base, int base_bits, const Step& step, long long minus) {
  // Compared without adding to the step, which may be as large as int64 allows.
  if (step.native() && step.value() - minus < 63 - base_bits) return Num::integer(base << (step.value() - minus));
  // With base 4096 (12 bits) the native branch ends at a shift of 50, so step 60 comes here: 4096
  // << 51 is 2**63, one past int64.
  py::Ref count = step.native() ? py::long_from(step.value() - minus)
                                : py::Ref::steal(PyNumber_Subtract(step.big(), py::long_from(minus).get()));
  return Num::take(PyNumber_Lshift(py::long_from(base).get(), count.get()));
}

// The native test comes first because a big step holds 0 in value(), which would pass as a small
// step.
bool at_most(const Step& step, long long n) noexcept { return step.native() && step.value() <= n; }

}  // namespace

Step Step::from(PyObject* step) {
  py::Ref index = py::Ref::steal(PyNumber_Index(step));
  int overflow = 0;
  long long n = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  // An overflow also returns -1 but sets no exception, so only a real error stops here.
  if (n == -1 && PyErr_Occurred()) py::fail();
  if (overflow > 0) {
    Step big(0);
    big.big_ = std::move(index);
    return big;
  }
  if (overflow < 0 || n < 1) {
    PyErr_Format(PyExc_ValueError, "step must be 1 or more, got %S", index.get());
    py::fail();
  }
  return Step(n);
}

Num get_number_straight_ups(const Step& step) { return Num::integer(at_most(step, 9) ? step.value() - 1 : 8); }

Num amount_per_dozen(const Step& step) {
  if (step.native()) {
    switch (step.value()) {
      case 1:
        return Num::integer(10);
      case 2:
        return Num::integer(22);
      case 3:
      case 4:
      case 5:
      case 6:
        return Num::integer(22LL << (step.value() - 2));
      case 7:
        return Num::integer(768);
      case 8:
        return Num::integer(1792);
      case 9:
        return Num::integer(4096);
      default:
        break;
    }
  }
  return doubled(4096, 12, step, 9);
}

Num amount_per_straight_up_number(const Step& step) {
  if (at_most(step, 1)) return Num::integer(0);
  if (at_most(step, 9)) return Num::integer(1LL << (step.value() - 1));
  return doubled(256, 8, step, 9);
}

Num bet_amount_per_step(const Step& step) {
  // Step 3: 2 * 44 on the dozens plus 2 numbers * 4 gives 96.
  Num dozens = mul(Num::integer(2), amount_per_dozen(step));
  return add(dozens, mul(get_number_straight_ups(step), amount_per_straight_up_number(step)));
}

Num profit_on_step(PyObject* result, PyObject* first_dozen, PyObject* second_dozen, PyObject* winning_straight_ups,
                   const Step& step) {
  py::Ref dozen = py::long_from(get_dozen(result));
  // The pair is tested first, so a covered number inside it pays only the dozen return, 3 * 44 =
  // 132 at step 3.
  if (py::compare(dozen.get(), first_dozen, Py_EQ) || py::compare(dozen.get(), second_dozen, Py_EQ)) {
    return mul(Num::integer(3), amount_per_dozen(step));
  }
  if (py::check(PySequence_Contains(winning_straight_ups, result)) == 1) {
    return mul(Num::integer(36), amount_per_straight_up_number(step));
  }
  return Num::integer(0);
}

}  // namespace zorvex::dozen
