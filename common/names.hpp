// Names looked up as the same code written in Python would find them: the module namespace at
// call time first, then the builtins. A host, a caller or a test may rebind `os`, `time` or
// `Orvane`, or shadow `open`, at any moment.
#pragma once

#include "common/pyref.hpp"

namespace py {

// An interned name, made on first use. Interned strings are immortal, so nothing is released.
class Name {
 public:
  constexpr explicit Name(const char* text) noexcept : text_(text) {}
  PyObject* get() const {
    if (obj_ == nullptr) obj_ = check(PyUnicode_InternFromString(text_));
    return obj_;
  }
  const char* text() const noexcept { return text_; }

 private:
  const char* text_;
  mutable PyObject* obj_ = nullptr;
};

// `name` as a global of `module`: its namespace first, then the builtins; NameError otherwise.
// `in_namespace`, when given, tells whether it was found in the module's own namespace.
inline Ref global(PyObject* module, const Name& name, bool* in_namespace = nullptr) {
  PyObject* dict = check(PyModule_GetDict(module));
  PyObject* value = PyDict_GetItemWithError(dict, name.get());
  if (in_namespace != nullptr) *in_namespace = value != nullptr;
  if (value != nullptr) return Ref::borrow(value);
  if (PyErr_Occurred()) fail();
  PyObject* builtins = PyEval_GetBuiltins();  // borrowed; the caller's builtins
  if (builtins != nullptr) {
    value = PyDict_GetItemWithError(builtins, name.get());
    if (value != nullptr) return Ref::borrow(value);
    if (PyErr_Occurred()) fail();
  }
  PyErr_Format(PyExc_NameError, "name '%s' is not defined", name.text());
  fail();
}

// `obj.name`.
inline Ref attr(PyObject* obj, const Name& name) { return Ref::steal(PyObject_GetAttr(obj, name.get())); }

// `global.attr`, both looked up now.
inline Ref global_attr(PyObject* module, const Name& global_name, const Name& attr_name) {
  Ref g = global(module, global_name);
  return attr(g.get(), attr_name);
}

// Calls `callable` with positional arguments (borrowed) and returns its result.
template <class... A>
Ref call(PyObject* callable, A... args) {
  PyObject* argv[] = {nullptr, args...};
  return Ref::steal(PyObject_Vectorcall(callable, argv + 1, sizeof...(A) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// `obj.name(args...)`.
template <class... A>
Ref call_method(PyObject* obj, const Name& name, A... args) {
  PyObject* argv[] = {obj, args...};
  return Ref::steal(
      PyObject_VectorcallMethod(name.get(), argv, (sizeof...(A) + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

}  // namespace py
