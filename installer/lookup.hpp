// Names looked up as the same code written in Python would find them: the module namespace at
// call time first, then the builtins. A caller (or a test) may rebind `os` or shadow `open`.
#pragma once

#include "common/pyref.hpp"

namespace installer {

// An interned name, made on first use. Interned strings are immortal, so nothing is released.
class Name {
 public:
  constexpr explicit Name(const char* text) noexcept : text_(text) {}
  PyObject* get() const {
    if (obj_ == nullptr) obj_ = py::check(PyUnicode_InternFromString(text_));
    return obj_;
  }
  const char* text() const noexcept { return text_; }

 private:
  const char* text_;
  mutable PyObject* obj_ = nullptr;
};

// `name` as a global of `module`; NameError when neither the namespace nor the builtins have it.
py::Ref global(PyObject* module, const Name& name);

// `obj.name`.
inline py::Ref attr(PyObject* obj, const Name& name) { return py::Ref::steal(PyObject_GetAttr(obj, name.get())); }

// Calls `callable` with positional arguments (borrowed) and returns its result.
template <class... A>
py::Ref call(PyObject* callable, A... args) {
  PyObject* argv[] = {nullptr, args...};
  return py::Ref::steal(
      PyObject_Vectorcall(callable, argv + 1, sizeof...(A) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// `obj.name(args...)`.
template <class... A>
py::Ref call_method(PyObject* obj, const Name& name, A... args) {
  PyObject* argv[] = {obj, args...};
  return py::Ref::steal(
      PyObject_VectorcallMethod(name.get(), argv, (sizeof...(A) + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// `os.<name>`, with `os` looked up in the module namespace now.
py::Ref os_attr(PyObject* module, const Name& name);

// `print(text)` through the interpreter's print.
void print(PyObject* module, PyObject* text);

}  // namespace installer
