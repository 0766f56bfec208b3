#include "zorvex/dozen/pair_selection.hpp"

#include "zorvex/dozen/classify.hpp"
#include "zorvex/live/host/bridge.hpp"
#include "zorvex/pause.hpp"

namespace zorvex::dozen {

namespace {

constexpr long long kLookBack = 13;  // latest results read at most
// An item of the list last_two_hit made from the dozens read: an int 1..3, which converts without fail.
long long item(PyObject* list, Py_ssize_t i) {
  const long long v = PyLong_AsLongLong(PyList_GET_ITEM(list, i));
  if (v == -1 && PyErr_Occurred()) py::fail();
  return v;
}

}  // namespace

py::Ref ftw_fathest_dozens(PyObject* module, PyObject* casino, PyObject* table) {
  // Newest first; the loop stops once a second, different dozen has come up.
  py::Ref dozens = py::Ref::steal(PyList_New(0));
  for (long long i = 1; i <= kLookBack; ++i) {
    pause(module, 0.5);
    py::Ref index = py::long_from(i);
    py::Ref result_dozen = host::result_check(module, casino, table, index.get());
    py::Ref dozen = py::long_from(get_dozen(result_dozen.get()));
    py::check(PyList_Append(dozens.get(), dozen.get()));
    if (PyList_GET_SIZE(last_two_hit(dozens.get()).get()) == 2) break;
  }

  py::Ref hit = last_two_hit(dozens.get());
  switch (PyList_GET_SIZE(hit.get())) {
    case 2: {
      // The winner is the latest dozen; the other is the one that stayed away.
      const long long n = item(hit.get(), 0), m = item(hit.get(), 1);
      return int_pair(static_cast<int>(n), static_cast<int>(6 - n - m));
    }
    case 1: {
      const long long n = item(hit.get(), 0);
      return int_pair(static_cast<int>(n), n == 1 ? 2 : 1);  // the smaller other dozen
    }
    default:
      return int_pair(1, 3);  // only zeros came up
  }
}

}  // namespace zorvex::dozen
