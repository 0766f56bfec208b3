/*
 * Builds the text as a str and passes it to whatever `print` the module resolves at that call.
 */
#include "zorvex/evaluation/console.hpp"

#include "zorvex/globals.hpp"

namespace zorvex::evaluation {

void print_line(PyObject* module, const char* text) {
  static const Name kPrint("print");
  py::Ref print = global(module, kPrint);
  py::Ref line = py::str_from(text);
  call(print.get(), line.get());
}

}  // namespace zorvex::evaluation
