// One step of the installer: a fragment, the file it goes into and the line it follows.
#pragma once

#include "common/pyref.hpp"
#include "installer/patch.hpp"

namespace installer {

struct Step {
  const char* file;  // the module attribute holding the file's path
  const char* code;  // the module attribute holding the fragment
  const char* anchor;
  Placement placement;
};

// The module's attribute `name`.
py::Ref module_attr(PyObject* module, const char* name);

// The step as it has always run: skipped when the file already holds its fragment, else the
// insert function, which reports its own failure.
void run_step(PyObject* module, const Step& step);

}  // namespace installer
