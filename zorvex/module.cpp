// Entry point of the Zorvex module: the imports, in their fixed order, then the functions.
//
// Multi-phase init with an empty m_methods: the exec slot binds the imported names first and
// adds the function table after them, so the namespace reads as the same Python source would.
#include "common/pyref.hpp"
#include "zorvex/functions.hpp"

namespace {

struct Import {
  const char* module;  // what is imported
  const char* name;    // attribute taken from it (`from module import name`), or nullptr
  const char* local;   // the name bound in the namespace
};

// The order is part of the module's contract: a failing import stops the load right there.
constexpr Import kImports[] = {
    {"Orvane", nullptr, "Orvane"},
    {"time", nullptr, "time"},
    {"datetime", "datetime", "datetime"},
    {"Nimbora_Roulette", nullptr, "Nimbora_Roulette"},
    {"os", nullptr, "os"},
    {"Percentages", nullptr, "Percentages"},
    {"tkinter", nullptr, "tk"},
    {"tkinter", "messagebox", "messagebox"},
    {"imageio.v3", nullptr, "iio"},
    {"math", nullptr, "math"},
    {"pyautogui", nullptr, "pyautogui"},
    {"json", nullptr, "json"},
    {"pynput.mouse", "Button", "Button"},
    {"pynput.mouse", "Controller", "Controller"},
    {"pynput.mouse", "Listener", "Listener"},
    {"PIL", "Image", "Image"},
    {"PIL", "ImageTk", "ImageTk"},
    {"numpy", nullptr, "np"},
    {"Live_Graph", nullptr, "Live_Graph"},
    {"re", nullptr, "re"},
    {"math", nullptr, "math"},
    {"decimal", "Decimal", "Decimal"},
    {"collections", "Counter", "Counter"},
    {"threading", nullptr, "threading"},
    {"random", nullptr, "random"},
};

// `from module import name`: the import machinery loads a submodule named in the fromlist,
// then the attribute is read; a missing one is the interpreter's ImportError.
py::Ref import_from(PyObject* globals, const char* module, const char* name) {
  py::Ref mod_name = py::str_from(module);
  py::Ref attr_name = py::str_from(name);
  py::Ref fromlist = py::Ref::steal(PyTuple_Pack(1, attr_name.get()));
  py::Ref mod = py::Ref::steal(PyImport_ImportModuleLevelObject(mod_name.get(), globals, nullptr, fromlist.get(), 0));
  PyObject* value = PyObject_GetAttr(mod.get(), attr_name.get());
  if (value == nullptr && PyErr_ExceptionMatches(PyExc_AttributeError)) {
    PyErr_Clear();
    PyErr_Format(PyExc_ImportError, "cannot import name '%s' from '%s'", name, module);
  }
  return py::Ref::steal(value);
}

int exec_module(PyObject* module) noexcept {
  PyObject* done = py::guard([&]() -> PyObject* {
    PyObject* globals = py::check(PyModule_GetDict(module));
    for (const Import& imp : kImports) {
      py::Ref value = imp.name == nullptr ? py::Ref::steal(PyImport_ImportModule(imp.module))
                                          : import_from(globals, imp.module, imp.name);
      py::check(PyDict_SetItemString(globals, imp.local, value.get()));
    }
    py::check(PyModule_AddFunctions(module, zorvex::method_table()));
    Py_RETURN_NONE;
  });
  if (done == nullptr) return -1;
  Py_DECREF(done);
  return 0;
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef module_def = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "Zorvex",
    .m_doc = nullptr,
    .m_size = 0,
    .m_methods = nullptr,
    .m_slots = slots,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_Zorvex(void) { return PyModuleDef_Init(&module_def); }
