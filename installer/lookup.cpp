/*
 * Looks up `os` and `print` afresh on each call; failures unwind as py::Error.
 */
#include "installer/lookup.hpp"

namespace installer {

namespace {
const Name kOs("os"), kPrint("print");
}

py::Ref os_attr(PyObject* module, const Name& name) { return py::global_attr(module, kOs, name); }

void print(PyObject* module, PyObject* text) {
  py::Ref print_fn = global(module, kPrint);
  // The discarded Ref releases the call's result here.
  call(print_fn.get(), text);
}

}  // namespace installer
