// Names looked up in the module namespace at call time, as the same code in Python would:
// a host or a test may replace `Zorvex.time`, `Zorvex.os`, `Zorvex.Orvane`, ... at any moment.
#pragma once

#include "common/pyref.hpp"

namespace zorvex {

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

// `name` as a global of `module`: its namespace first, then the builtins; NameError otherwise.
py::Ref global(PyObject* module, const Name& name);

// `obj.name`.
inline py::Ref attr(PyObject* obj, const Name& name) { return py::Ref::steal(PyObject_GetAttr(obj, name.get())); }

// `global.attr`, both looked up now.
inline py::Ref global_attr(PyObject* module, const Name& global_name, const Name& attr_name) {
  py::Ref g = global(module, global_name);
  return attr(g.get(), attr_name);
}

// Calls `callable` with positional arguments (borrowed) and returns its result.
template <class... A>
py::Ref call(PyObject* callable, A... args) {
  PyObject* argv[] = {nullptr, args...};
  return py::Ref::steal(
      PyObject_Vectorcall(callable, argv + 1, sizeof...(A) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

}  // namespace zorvex
