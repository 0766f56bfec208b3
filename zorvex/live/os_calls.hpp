// The `os` and `open` calls of live play, each looked up in the module namespace when made.
#pragma once

#include "common/pyref.hpp"

namespace zorvex::live {

// os.getenv(name)
py::Ref getenv(PyObject* module, const char* name);
// os.path.join(a, b)
py::Ref path_join(PyObject* module, PyObject* a, const char* b);
// os.makedirs(path, exist_ok=True)
void make_folder(PyObject* module, PyObject* path);
// open(path, "w").close(): the file is left empty.
void empty_file(PyObject* module, PyObject* path);

}  // namespace zorvex::live
