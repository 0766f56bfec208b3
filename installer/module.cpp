// Entry point of the Add_strategy_Zorvex module. Importing it registers the strategy in the
// host's web interface: `os` and `sys` are bound first, then the functions, the fragments and
// the paths (the base path comes from `__file__`).
#include "common/module_def.hpp"
#include "installer/install.hpp"
#include "installer/patch.hpp"

namespace {

void set_up(PyObject* module) {
  for (const char* name : {"os", "sys"}) {
    py::Ref imported = py::Ref::steal(PyImport_ImportModule(name));
    py::check(PyModule_AddObjectRef(module, name, imported.get()));
  }
  py::check(PyModule_AddFunctions(module, installer::patch_methods()));
  installer::install(module);
}

}  // namespace

PyMODINIT_FUNC PyInit_Add_strategy_Zorvex(void) { return py::define_module<set_up>("Add_strategy_Zorvex"); }
