// Argument binding for functions whose parameters are all required and may each be given by
// position or by keyword, as a plain `def f(a, b, c):` binds them, with the interpreter's
// TypeError texts. Used with METH_FASTCALL | METH_KEYWORDS; no allocation on the good path.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "common/pyref.hpp"

namespace py {

template <std::size_t N>
class Params {
 public:
  // `func` and `names` must outlive the object (string literals).
  constexpr Params(const char* func, std::array<const char*, N> names) : func_(func), names_(names) {}

  // Binds `args`/`kwnames` (vectorcall layout) into `out`, borrowed; raises TypeError like a
  // Python function of the same signature.
  void bind(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject* (&out)[N]) const {
    for (auto& o : out) o = nullptr;
    const Py_ssize_t bound = nargs < static_cast<Py_ssize_t>(N) ? nargs : static_cast<Py_ssize_t>(N);
    for (Py_ssize_t i = 0; i < bound; ++i) out[i] = args[i];
    if (kwnames != nullptr) {
      const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
      for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        std::size_t slot = find(key);
        if (slot == N) {
          PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", func_, key);
          fail();
        }
        if (out[slot] != nullptr) {
          PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", func_, names_[slot]);
          fail();
        }
        out[slot] = args[nargs + k];
      }
    }
    // As the interpreter does, keywords are checked before the positional count.
    if (nargs > static_cast<Py_ssize_t>(N)) {
      PyErr_Format(PyExc_TypeError, "%s() takes %zu positional argument%s but %zd %s given", func_, N,
                   N == 1 ? "" : "s", nargs, nargs == 1 ? "was" : "were");
      fail();
    }
    missing(out);
  }

 private:
  std::size_t find(PyObject* key) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (PyUnicode_CompareWithASCIIString(key, names_[i]) == 0) return i;
    }
    return N;
  }

  // "f() missing 2 required positional arguments: 'a' and 'b'", as the interpreter words it.
  void missing(PyObject* (&out)[N]) const {
    std::size_t count = 0;
    for (auto* o : out) count += (o == nullptr);
    if (count == 0) return;
    std::string list;
    std::size_t seen = 0;
    for (std::size_t i = 0; i < N; ++i) {
      if (out[i] != nullptr) continue;
      ++seen;
      if (seen > 1) list += (count == 2) ? " and " : (seen == count ? ", and " : ", ");
      list += '\'';
      list += names_[i];
      list += '\'';
    }
    PyErr_Format(PyExc_TypeError, "%s() missing %zu required positional argument%s: %s", func_, count,
                 count == 1 ? "" : "s", list.c_str());
    fail();
  }

  const char* func_;
  std::array<const char*, N> names_;
};

// Casts a fastcall function for a PyMethodDef without tripping -Wcast-function-type.
template <class F>
PyCFunction method(F f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(f));
}

}  // namespace py
