// The definition shared by both modules: multi-phase init with no module state and an empty
// m_methods, so the exec slot binds the imported names first and adds the functions after them,
// in the order the same Python source would, with `__file__` already set.
#pragma once

#include "common/pyref.hpp"

namespace py {

using ModuleBody = void (*)(PyObject* module);

// The exec slot: runs `Body` on the new module; a C++ error becomes the interpreter's exception.
template <ModuleBody Body>
int exec_module(PyObject* module) noexcept {
  PyObject* done = guard([&]() -> PyObject* {
    Body(module);
    Py_RETURN_NONE;
  });
  if (done == nullptr) return -1;
  Py_DECREF(done);
  return 0;
}

// What a `PyInit_<name>` returns: the module's definition, made once and kept for the process.
template <ModuleBody Body>
PyObject* define_module(const char* name) {
  // Interned names (and Zorvex's cached built-in round) live in process-wide statics, so one
  // interpreter per process: a subinterpreter that checks its extensions gets ImportError
  // instead of sharing them.
  static PyModuleDef_Slot slots[] = {
      {Py_mod_exec, reinterpret_cast<void*>(&exec_module<Body>)},
      {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
      {0, nullptr},
  };
  static PyModuleDef module_def = {
      .m_base = PyModuleDef_HEAD_INIT,
      .m_name = name,
      .m_doc = nullptr,
      .m_size = 0,
      .m_methods = nullptr,
      .m_slots = slots,
      .m_traverse = nullptr,
      .m_clear = nullptr,
      .m_free = nullptr,
  };
  return PyModuleDef_Init(&module_def);
}

}  // namespace py
