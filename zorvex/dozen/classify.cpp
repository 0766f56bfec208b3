/*
 * Sorts values from 1 to 36 into three groups of twelve and draws short summaries from sequences
 * of them. get_dozen answers 0 for whatever belongs to no group; first_two_dozens skips those
 * items and fills gaps with defaults, so its callers can count on two different dozens.
 * last_two_hit stands apart and compares the items themselves.
 */
#include "zorvex/dozen/classify.hpp"

#include "zorvex/num.hpp"

namespace zorvex::dozen {

namespace {

constexpr long long kBounds[3][2] = {{1, 12}, {13, 24}, {25, 36}};

// Fractions between two ranges match neither: 12.5 gives 0.
int dozen_of_double(double d) noexcept {
  for (int z = 0; z < 3; ++z) {
    if (kBounds[z][0] <= d && d <= kBounds[z][1]) return z + 1;  // NaN matches nothing
  }
  return 0;
}

}  // namespace

int get_dozen(PyObject* result) {
  if (PyLong_CheckExact(result)) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(result, &overflow);
    if (overflow != 0) return 0;
    if (v == -1 && PyErr_Occurred()) py::fail();
    // The shift by one keeps 12 in the first dozen: 11 / 12 + 1 = 1, while 13 gives 2.
    return v >= 1 && v <= 36 ? static_cast<int>((v - 1) / 12 + 1) : 0;
  }
  if (PyFloat_CheckExact(result)) return dozen_of_double(PyFloat_AS_DOUBLE(result));
  // Anything else: `lo <= result <= hi` exactly as the interpreter chains it.
  for (int z = 0; z < 3; ++z) {
    py::Ref lo = py::long_from(kBounds[z][0]);
    if (!py::compare(lo.get(), result, Py_LE)) continue;
    py::Ref hi = py::long_from(kBounds[z][1]);
    if (py::compare(result, hi.get(), Py_LE)) return z + 1;
  }
  return 0;
}

py::Ref int_pair(int a, int b) {
  py::Ref list = py::Ref::steal(PyList_New(2));
  PyList_SET_ITEM(list.get(), 0, py::long_from(a).release());
  PyList_SET_ITEM(list.get(), 1, py::long_from(b).release());
  return list;
}

// Walks backwards, so [5, 0, 7, 7] collects 7, then 5, and the final reverse returns [5, 7].
py::Ref last_two_hit(PyObject* lst) {
  py::Ref last_two = py::Ref::steal(PyList_New(0));
  py::Ref zero = py::long_from(0);
  py::Ref it = py::Ref::steal(PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyReversed_Type), lst));
  while (py::Ref num = py::Ref::steal_maybe(PyIter_Next(it.get()))) {
    if (py::compare(num.get(), zero.get(), Py_EQ)) continue;
    const Py_ssize_t n = PyList_GET_SIZE(last_two.get());
    if (n == 2) break;
    // Held for the comparison, which may run code (the list itself is never handed out).
    const py::Ref last = n == 0 ? py::Ref() : py::Ref::borrow(PyList_GET_ITEM(last_two.get(), n - 1));
    if (n == 0 || py::compare(num.get(), last.get(), Py_NE)) {
      py::check(PyList_Append(last_two.get(), num.get()));
    }
  }
  // PyIter_Next returns null at the end and on failure alike; only a pending exception tells them
  // apart.
  if (PyErr_Occurred()) py::fail();
  py::check(PyList_Reverse(last_two.get()));
  return last_two;
}

std::array<int, 2> first_two_dozens(PyObject* results) {
  int unique[2] = {0, 0};
  int count = 0;
  py::Ref it = py::Ref::steal(PyObject_GetIter(results));
  while (py::Ref item = py::Ref::steal_maybe(PyIter_Next(it.get()))) {
    const int dz = get_dozen(item.get());
    if (dz == 0 || (count > 0 && unique[0] == dz)) continue;
    unique[count++] = dz;
    if (count == 2) break;
  }
  if (PyErr_Occurred()) py::fail();
  if (count == 2) return {unique[0], unique[1]};
  if (count == 1) return {unique[0], unique[0] == 1 ? 2 : 1};  // smallest dozen not seen
  return {1, 3};
}

int farthest_dozen(PyObject* results) {
  const auto pair = first_two_dozens(results);
  // The three dozens add up to 6, so the pair 1 and 3 leaves 2.
  return 6 - pair[0] - pair[1];
}

int winning_dozen(PyObject* results) { return first_two_dozens(results)[0]; }

}  // namespace zorvex::dozen
