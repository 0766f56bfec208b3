// Lists, unpacking and text comparison, spelled out as the same Python code would do them.
#pragma once

#include <initializer_list>
#include <utility>

#include "common/pyref.hpp"

namespace py {

// `a, b = value`, with the interpreter's own errors for the wrong number of items.
inline std::pair<Ref, Ref> unpack2(PyObject* value) {
  Ref it = Ref::steal_maybe(PyObject_GetIter(value));
  if (!it) {
    if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(value)->tp_iter == nullptr && !PySequence_Check(value)) {
      PyErr_Clear();
      PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(value)->tp_name);
    }
    fail();
  }
  Ref items[2];
  for (int i = 0; i < 2; ++i) {
    items[i] = Ref::steal_maybe(PyIter_Next(it.get()));
    if (!items[i]) {
      if (PyErr_Occurred()) fail();
      PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)", i);
      fail();
    }
  }
  Ref extra = Ref::steal_maybe(PyIter_Next(it.get()));
  if (extra) raise(PyExc_ValueError, "too many values to unpack (expected 2)");
  if (PyErr_Occurred()) fail();
  return {std::move(items[0]), std::move(items[1])};
}

// `value == "text"` by the interpreter's comparison.
inline bool equals_text(PyObject* value, const char* text) {
  Ref t = str_from(text);
  return compare(value, t.get(), Py_EQ);
}

inline void append(PyObject* list, PyObject* item) { check(PyList_Append(list, item)); }

inline Ref new_list() { return Ref::steal(PyList_New(0)); }

// A new list of the given items (borrowed).
inline Ref list_of(std::initializer_list<PyObject*> items) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  Py_ssize_t i = 0;
  for (PyObject* item : items) PyList_SET_ITEM(list.get(), i++, Py_NewRef(item));
  return list;
}

}  // namespace py
