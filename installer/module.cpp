// Entry point of the Add_strategy_Zorvex module. Importing it registers the strategy in the
// host's web interface.
//
// Multi-phase init with an empty m_methods: the exec slot binds `os` and `sys` first, then the
// functions, the fragments and the paths, in the order the same Python source would, and
// `__file__` is already set when the exec slot runs.
#include "common/pyref.hpp"
#include "installer/install.hpp"
#include "installer/patch.hpp"

namespace {

int exec_module(PyObject* module) noexcept {
  PyObject* done = py::guard([&]() -> PyObject* {
    for (const char* name : {"os", "sys"}) {
      py::Ref imported = py::Ref::steal(PyImport_ImportModule(name));
      py::check(PyModule_AddObjectRef(module, name, imported.get()));
    }
    py::check(PyModule_AddFunctions(module, installer::patch_methods()));
    installer::install(module);
    Py_RETURN_NONE;
  });
  if (done == nullptr) return -1;
  Py_DECREF(done);
  return 0;
}

// The interned names live in process-wide statics, so one interpreter per process: a
// subinterpreter that checks its extensions gets ImportError instead of sharing them.
PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
    {0, nullptr},
};

PyModuleDef module_def = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "Add_strategy_Zorvex",
    .m_doc = nullptr,
    .m_size = 0,
    .m_methods = nullptr,
    .m_slots = slots,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_Add_strategy_Zorvex(void) { return PyModuleDef_Init(&module_def); }
