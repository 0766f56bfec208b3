#include "zorvex/evaluation/native_result.hpp"

namespace zorvex::evaluation {

namespace {

// `module.name` when there is one; a missing one is no error here.
py::Ref optional_attr(PyObject* module, const char* name) {
  PyObject* value = PyObject_GetAttrString(module, name);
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
    py::Ref name = py::str_from("numpy");
    py::Ref numpy = py::Ref::steal_maybe(PyImport_GetModule(name.get()));
    if (!numpy) {
      if (PyErr_Occurred()) py::fail();
      return false;
    }
    integer_ = optional_attr(numpy.get(), "integer");
    timedelta_ = optional_attr(numpy.get(), "timedelta64");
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
