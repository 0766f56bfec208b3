// Entry point of the Zorvex module: the imports, in their fixed order, then the functions.
#include <cstring>
#include <iterator>

#include "common/module_def.hpp"
#include "zorvex/functions.hpp"
#include "zorvex/globals.hpp"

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

const zorvex::Name kImport("__import__"), kName("__name__"), kSpec("__spec__"), kInitializing("_initializing"),
    kDot(".");

// `__import__(module, globals, None, fromlist, 0)` through the builtins of the importing code,
// as an import statement calls it (so an installed import hook sees these imports too).
py::Ref import_name(PyObject* globals, PyObject* module, PyObject* fromlist) {
  PyObject* builtins = py::check(PyEval_GetBuiltins());
  // Owned for the call: an import hook may rebind builtins.__import__ while it runs.
  py::Ref import = py::Ref::borrow(PyDict_GetItemWithError(builtins, kImport.get()));
  if (!import) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, "__import__ not found");
    py::fail();
  }
  py::Ref level = py::long_from(0);
  return zorvex::call(import.get(), module, globals, Py_None, fromlist, level.get());
}

// `module.name` for `from module import name` (and for each step of `import a.b as c`): the
// attribute, else an already imported submodule, else the interpreter's ImportError.
py::Ref import_from(PyObject* module, PyObject* name) {
  PyObject* value = PyObject_GetAttr(module, name);
  if (value != nullptr) return py::Ref::steal(value);
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) py::fail();
  PyErr_Clear();
  py::Ref package = py::Ref::steal_maybe(PyObject_GetAttr(module, kName.get()));
  if (package && PyUnicode_Check(package.get())) {
    py::Ref full = py::Ref::steal(PyUnicode_FromFormat("%U.%U", package.get(), name));
    py::Ref sub = py::Ref::steal_maybe(PyImport_GetModule(full.get()));
    if (sub) return sub;
    if (PyErr_Occurred()) py::fail();
  } else {
    PyErr_Clear();
    package = py::Ref();
  }
  py::Ref shown = package ? package : py::str_from("<unknown module name>");
  py::Ref path = py::Ref::steal_maybe(PyModule_GetFilenameObject(module));
  py::Ref message;
  if (!path || !PyUnicode_Check(path.get())) {
    PyErr_Clear();
    path = py::Ref();
    message =
        py::Ref::steal(PyUnicode_FromFormat("cannot import name %R from %R (unknown location)", name, shown.get()));
  } else {
    py::Ref spec = py::Ref::steal_maybe(PyObject_GetAttr(module, kSpec.get()));
    bool initializing = false;
    if (spec) {
      py::Ref flag = py::Ref::steal_maybe(PyObject_GetAttr(spec.get(), kInitializing.get()));
      initializing = flag && PyObject_IsTrue(flag.get()) == 1;
    }
    PyErr_Clear();
    const char* format = initializing ? "cannot import name %R from partially initialized module %R "
                                        "(most likely due to a circular import) (%S)"
                                      : "cannot import name %R from %R (%S)";
    message = py::Ref::steal(PyUnicode_FromFormat(format, name, shown.get(), path.get()));
  }
  PyErr_SetImportError(message.get(), package.get(), path.get());
  // Which name was missing, as the interpreter records it for its hints.
  PyObject* error = PyErr_GetRaisedException();
  if (PyObject_SetAttrString(error, "name_from", name) < 0) PyErr_Clear();
  PyErr_SetRaisedException(error);
  py::fail();
}

// Binds `import a.b as c` (or `import a`): the top package comes back, then each step is an attribute.
py::Ref import_module(PyObject* globals, const char* dotted) {
  py::Ref name = py::str_from(dotted);
  py::Ref value = import_name(globals, name.get(), Py_None);
  py::Ref parts = py::Ref::steal(PyUnicode_Split(name.get(), kDot.get(), -1));
  for (Py_ssize_t i = 1; i < PyList_GET_SIZE(parts.get()); ++i) {
    value = import_from(value.get(), PyList_GET_ITEM(parts.get(), i));
  }
  return value;
}

void set_up(PyObject* module) {
  PyObject* globals = py::check(PyModule_GetDict(module));
  constexpr std::size_t count = std::size(kImports);
  for (std::size_t i = 0; i < count;) {
    const Import& imp = kImports[i];
    if (imp.name == nullptr) {
      py::Ref value = import_module(globals, imp.module);
      py::check(PyDict_SetItemString(globals, imp.local, value.get()));
      ++i;
      continue;
    }
    // `from module import a, b`: one import with the whole name list, then each name bound in turn.
    std::size_t end = i;
    while (end < count && kImports[end].name != nullptr && std::strcmp(kImports[end].module, imp.module) == 0) ++end;
    py::Ref fromlist = py::Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(end - i)));
    for (std::size_t k = i; k < end; ++k) {
      PyTuple_SET_ITEM(fromlist.get(), static_cast<Py_ssize_t>(k - i), py::str_from(kImports[k].name).release());
    }
    py::Ref mod_name = py::str_from(imp.module);
    py::Ref mod = import_name(globals, mod_name.get(), fromlist.get());
    for (std::size_t k = i; k < end; ++k) {
      py::Ref value = import_from(mod.get(), PyTuple_GET_ITEM(fromlist.get(), static_cast<Py_ssize_t>(k - i)));
      py::check(PyDict_SetItemString(globals, kImports[k].local, value.get()));
    }
    i = end;
  }
  py::check(PyModule_AddFunctions(module, zorvex::method_table()));
}

}  // namespace

PyMODINIT_FUNC PyInit_Zorvex(void) { return py::define_module<set_up>("Zorvex"); }
