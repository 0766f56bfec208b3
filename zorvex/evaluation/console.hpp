// Progress lines of the advice functions, written by the interpreter's `print` (looked up as a
// global now, so a redirected `sys.stdout` or a replaced `print` sees them).
#pragma once

#include "common/pyref.hpp"

namespace zorvex::evaluation {

void print_line(PyObject* module, const char* text);

}  // namespace zorvex::evaluation
