#include "installer/lookup.hpp"

namespace installer {

namespace {
const Name kOs("os"), kPrint("print");
}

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

py::Ref os_attr(PyObject* module, const Name& name) {
  py::Ref os = global(module, kOs);
  return attr(os.get(), name);
}

void print(PyObject* module, PyObject* text) {
  py::Ref print_fn = global(module, kPrint);
  call(print_fn.get(), text);
}

}  // namespace installer
