// Which spin results the native loop holds by value: a plain int 0..63 (the covered-number mask
// holds 64), or the same value as an exact numpy integer scalar, as a host that draws with
// numpy.random.Generator.integers returns them. Anything else hands the run to the general loop.
#pragma once

#include "common/pyref.hpp"

namespace zorvex::evaluation {

// One per run: numpy's integer types are looked up at the first result that is not a plain int,
// from the numpy already loaded (a numpy scalar cannot exist without it), and kept for that run only.
class NativeResults {
 public:
  bool small(PyObject* result, long long& value) {
    if (PyLong_CheckExact(result)) return small_int(result, value);
    return small_numpy(result, value);
  }

 private:
  static bool small_int(PyObject* r, long long& v) {
    auto* l = reinterpret_cast<PyLongObject*>(r);
    if (!PyUnstable_Long_IsCompact(l)) return false;
    v = static_cast<long long>(PyUnstable_Long_CompactValue(l));
    return v >= 0 && v <= 63;
  }
  bool small_numpy(PyObject* result, long long& value);
  bool numpy_integer(PyTypeObject* type);

  bool looked_up_ = false;
  py::Ref integer_, timedelta_;           // numpy.integer, and numpy.timedelta64, an integer that is no number
  PyTypeObject* last_integer_ = nullptr;  // the last type found to be one of numpy's integers
};

}  // namespace zorvex::evaluation
