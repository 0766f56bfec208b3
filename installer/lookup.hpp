// Names looked up as the same code written in Python would find them: the module namespace at
// call time first, then the builtins. A caller (or a test) may rebind `os` or shadow `open`.
#pragma once

#include "common/names.hpp"

namespace installer {

using py::attr;
using py::call;
using py::call_method;
using py::global;
using py::Name;

// `os.<name>`, with `os` looked up in the module namespace now.
py::Ref os_attr(PyObject* module, const Name& name);

// `print(text)` through the `print` of the module namespace. When standard output cannot encode
// the text, the characters it cannot encode are written as backslash escapes instead.
void print(PyObject* module, PyObject* text);

}  // namespace installer
