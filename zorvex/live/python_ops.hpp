// Small interpreter operations that live play spells out as the same Python code would.
#pragma once

#include <initializer_list>
#include <utility>

#include "common/pyref.hpp"
#include "zorvex/globals.hpp"

namespace zorvex::live {

// One pass of a poll loop that has no pause of its own. A host answer written in C runs no
// bytecode, so the interpreter would never notice Ctrl-C nor hand the GIL to the host thread
// that changes what the poll waits for: the loop does both itself, the GIL every 256 passes.
class PollPace {
 public:
  void pass() {
    py::check(PyErr_CheckSignals());
    if ((++passes_ & 255u) == 0) {
      Py_BEGIN_ALLOW_THREADS  // a waiting thread takes the GIL here
      Py_END_ALLOW_THREADS
    }
  }

 private:
  unsigned passes_ = 0;
};

// `a, b = value`, with the interpreter's own errors for the wrong number of items.
inline std::pair<py::Ref, py::Ref> unpack2(PyObject* value) {
  py::Ref it = py::Ref::steal_maybe(PyObject_GetIter(value));
  if (!it) {
    if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(value)->tp_iter == nullptr && !PySequence_Check(value)) {
      PyErr_Clear();
      PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(value)->tp_name);
    }
    py::fail();
  }
  py::Ref items[2];
  for (int i = 0; i < 2; ++i) {
    items[i] = py::Ref::steal_maybe(PyIter_Next(it.get()));
    if (!items[i]) {
      if (PyErr_Occurred()) py::fail();
      PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)", i);
      py::fail();
    }
  }
  py::Ref extra = py::Ref::steal_maybe(PyIter_Next(it.get()));
  if (extra) py::raise(PyExc_ValueError, "too many values to unpack (expected 2)");
  if (PyErr_Occurred()) py::fail();
  return {std::move(items[0]), std::move(items[1])};
}

// `value == "text"` by the interpreter's comparison.
inline bool equals_text(PyObject* value, const char* text) {
  py::Ref t = py::str_from(text);
  return py::compare(value, t.get(), Py_EQ);
}

inline void append(PyObject* list, PyObject* item) { py::check(PyList_Append(list, item)); }

inline py::Ref new_list() { return py::Ref::steal(PyList_New(0)); }

// A new list of the given items (borrowed).
inline py::Ref list_of(std::initializer_list<PyObject*> items) {
  py::Ref list = py::Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  Py_ssize_t i = 0;
  for (PyObject* item : items) PyList_SET_ITEM(list.get(), i++, Py_NewRef(item));
  return list;
}

}  // namespace zorvex::live
