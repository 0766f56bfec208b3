// Entry point of the Add_strategy_Zorvex module.
#include "common/pyref.hpp"

namespace {

int exec_module(PyObject* module) noexcept {
  PyObject* os = PyImport_ImportModule("os");
  if (os == nullptr || PyModule_AddObject(module, "os", os) < 0) {
    Py_XDECREF(os);
    return -1;
  }
  PyObject* sys = PyImport_ImportModule("sys");
  if (sys == nullptr || PyModule_AddObject(module, "sys", sys) < 0) {
    Py_XDECREF(sys);
    return -1;
  }
  return 0;
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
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
