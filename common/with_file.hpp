// A file used as a `with` block uses it.
#pragma once

#include "common/names.hpp"
#include "common/pyref.hpp"

namespace py {

// Closes `file` after `body` ran, as a `with` block would: when the body failed, a failing
// close reports its own error with the body's as its context.
template <class F>
Ref with_file(PyObject* file, F&& body) {
  static const Name kClose("close");
  Ref result;
  try {
    result = body();
  } catch (const Error&) {
    PyObject* pending = PyErr_GetRaisedException();
    Ref closed = Ref::steal_maybe(PyObject_CallMethodNoArgs(file, kClose.get()));
    if (closed) {
      PyErr_SetRaisedException(pending);
    } else {
      PyObject* later = PyErr_GetRaisedException();
      PyException_SetContext(later, pending);  // steals `pending`
      PyErr_SetRaisedException(later);
    }
    throw;
  }
  call_method(file, kClose);
  return result;
}

}  // namespace py
