/*
 * Resolves a name as Python code in the module would: the module's dictionary first, then the
 * builtins, else NameError. A lookup that itself raises is passed on and not taken for a missing
 * name.
 */
#include "zorvex/globals.hpp"

namespace zorvex {

py::Ref global(PyObject* module, const Name& name) {
  PyObject* dict = py::check(PyModule_GetDict(module));
  PyObject* value = PyDict_GetItemWithError(dict, name.get());
  if (value != nullptr) return py::Ref::borrow(value);
  if (PyErr_Occurred()) py::fail();
  PyObject* builtins = PyEval_GetBuiltins();  // borrowed; the caller's builtins
  if (builtins != nullptr) {
    value = PyDict_GetItemWithError(builtins, name.get());
    if (value != nullptr) return py::Ref::borrow(value);
    if (PyErr_Occurred()) py::fail();
  }
  PyErr_Format(PyExc_NameError, "name '%s' is not defined", name.text());
  py::fail();
}

}  // namespace zorvex
