#include "installer/step.hpp"

#include "installer/textfile.hpp"

namespace installer {

namespace {

// True when the file, as the insert functions read it, already holds `code`. A file that can't be read
// is not skipped: the insert function then reports why.
bool already_there(PyObject* module, PyObject* path, PyObject* code) {
  py::Ref text;
  try {
    text = read_text(module, path);
  } catch (const py::Error&) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
    PyErr_Clear();
    return false;
  }
  return py::check(PySequence_Contains(text.get(), code)) == 1;
}

}  // namespace

py::Ref module_attr(PyObject* module, const char* name) { return py::Ref::steal(PyObject_GetAttrString(module, name)); }

void run_step(PyObject* module, const Step& step) {
  py::Ref path = module_attr(module, step.file);
  py::Ref code = module_attr(module, step.code);
  if (already_there(module, path.get(), code.get())) return;
  py::Ref anchor = py::str_from(step.anchor);
  insert_after_anchor(module, path.get(), code.get(), anchor.get(), step.placement);
}

}  // namespace installer
