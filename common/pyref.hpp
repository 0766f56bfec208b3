// Owned references to interpreter objects, and the one way errors travel through the C++ code.
//
// A failed C-API call leaves an exception set in the interpreter; `py::check` turns that into a
// C++ `py::Error`, which unwinds (releasing every `py::Ref` on the way) to the entry point, where
// `py::guard` turns it back into a NULL return. So every reference is owned by exactly one `Ref`
// and nothing is released twice.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <new>
#include <type_traits>
#include <utility>

namespace py {

// Thrown only while an interpreter exception is set.
struct Error {};

[[noreturn]] inline void fail() { throw Error{}; }

// Raises `type` with `message` and unwinds.
[[noreturn]] inline void raise(PyObject* type, const char* message) {
  PyErr_SetString(type, message);
  throw Error{};
}

class Ref {
 public:
  Ref() noexcept = default;
  // Takes over a new reference from a C-API call; NULL means the call failed.
  static Ref steal(PyObject* p) {
    if (p == nullptr) fail();
    return Ref(p);
  }
  // Takes over a new reference that may be NULL without an error (e.g. a failed lookup).
  static Ref steal_maybe(PyObject* p) noexcept { return Ref(p); }
  // Adds a reference to a borrowed pointer.
  static Ref borrow(PyObject* p) noexcept {
    Py_XINCREF(p);
    return Ref(p);
  }

  Ref(const Ref& other) noexcept : p_(other.p_) { Py_XINCREF(p_); }
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ref() { Py_XDECREF(p_); }

  PyObject* get() const noexcept { return p_; }
  // Hands the reference to the caller (a C-API function that steals, or a return value).
  PyObject* release() noexcept { return std::exchange(p_, nullptr); }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  explicit Ref(PyObject* p) noexcept : p_(p) {}
  PyObject* p_ = nullptr;
};

// For C-API calls that report failure with -1 (or another negative value).
inline int check(int rc) {
  if (rc < 0) fail();
  return rc;
}

// Borrowed result that must not be NULL.
inline PyObject* check(PyObject* p) {
  if (p == nullptr) fail();
  return p;
}

// The interpreter's truth test.
inline bool truth(PyObject* o) { return check(PyObject_IsTrue(o)) != 0; }

// `a op b` by the interpreter's rich comparison, then its truth test. Unlike
// PyObject_RichCompareBool this has no identity shortcut, as the operator itself has none.
inline bool compare(PyObject* a, PyObject* b, int op) {
  Ref r = Ref::steal(PyObject_RichCompare(a, b, op));
  return truth(r.get());
}

inline Ref long_from(long long v) { return Ref::steal(PyLong_FromLongLong(v)); }
inline Ref float_from(double v) { return Ref::steal(PyFloat_FromDouble(v)); }
inline Ref str_from(const char* s) { return Ref::steal(PyUnicode_FromString(s)); }

// Calls `f` (returning PyObject* or Ref) and converts C++ failures into a NULL return with
// an interpreter exception set. Every function the interpreter calls goes through this.
template <class F>
PyObject* guard(F&& f) noexcept {
  try {
    if constexpr (std::is_same_v<decltype(f()), Ref>) {
      return f().release();
    } else {
      return f();
    }
  } catch (const Error&) {
    if (!PyErr_Occurred()) {
      PyErr_SetString(PyExc_SystemError, "internal error without an exception set");
    }
    return nullptr;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return nullptr;
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "unexpected C++ exception");
    return nullptr;
  }
}

}  // namespace py
