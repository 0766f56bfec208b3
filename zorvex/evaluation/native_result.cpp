#include "zorvex/evaluation/native_result.hpp"

#include "zorvex/globals.hpp"

namespace zorvex::evaluation {

namespace {

const Name kNumpy("numpy"), kInteger("integer"), kTimedelta64("timedelta64");

// `module.name` when there is one; a missing one is no error here.
py::Ref optional_attr(PyObject* module, const Name& name) {
  PyObject* value = PyObject_GetAttr(module, name.get());
  if (value == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) py::fail();
    PyErr_Clear();
  }
  return py::Ref::steal_maybe(value);
}

}  // namespace

bool NativeResults::small_numpy(PyObject* result, long long& value) {
  if (!numpy_integer(Py_TYPE(result))) return false;
  // The scalar's own __index__ (numpy's C code; no Python code runs): an int of the same value.
  py::Ref index = py::Ref::steal(PyNumber_Index(result));
  return small_int(index.get(), value);
}

bool NativeResults::numpy_integer(PyTypeObject* type) {
  if (type == last_integer_) return true;
  if (!looked_up_) {
    looked_up_ = true;
    // sys.modules["numpy"], read as a dict: a run may look it up thousands of times an estimate.
    PyObject* numpy = PyDict_GetItemWithError(PyImport_GetModuleDict(), kNumpy.get());
    if (numpy == nullptr) {
      if (PyErr_Occurred()) py::fail();
      return false;
    }
    const py::Ref held = py::Ref::borrow(numpy);  // the attribute lookups may run code
    integer_ = optional_attr(numpy, kInteger);
    timedelta_ = optional_attr(numpy, kTimedelta64);
  }
  if (!integer_ || !PyType_Check(integer_.get())) return false;
  // numpy's own scalar types are static; a subclass made in Python is a heap type and may
  // compare in its own way, so only the exact types count.
  if ((type->tp_flags & Py_TPFLAGS_HEAPTYPE) != 0) return false;
  if (timedelta_ && reinterpret_cast<PyObject*>(type) == timedelta_.get()) return false;
  if (PyType_IsSubtype(type, reinterpret_cast<PyTypeObject*>(integer_.get())) == 0) return false;
  last_integer_ = type;
  return true;
}

}  // namespace zorvex::evaluation
