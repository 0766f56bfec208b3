/*
 * Holds the set-up, release and error paths of WheelCall. The constructor takes kGuardShare levels
 * of the recursion budget and the destructor gives the same number back, while failed turns a
 * broken call result into an exception.
 */
#include "zorvex/evaluation/wheel_call.hpp"

#include "zorvex/evaluation/thread_stack.hpp"

namespace zorvex::evaluation {

WheelCall::WheelCall(PyObject* callable)
    : callable_(py::Ref::borrow(callable)), no_args_(py::Ref::steal(PyTuple_New(0))), tstate_(PyThreadState_Get()) {
  // Checked before the guard is entered, so this refusal has nothing to undo.
  if (stack_left() < kStackReserve) {
    py::raise(PyExc_RecursionError, "maximum recursion depth exceeded while calling a Python object");
  }
  if (Py_EnterRecursiveCall(" while calling a Python object") != 0) py::fail();
  // The rest of the share straight from the thread's budget: once, without the calls (and their
  // thread-state lookups) that entering it call by call would cost.
  if (tstate_->c_recursion_remaining < kGuardShare - 1) {
    // The destructor does not run when a constructor throws, so the one level entered is left by
    // hand.
    Py_LeaveRecursiveCall();
    py::raise(PyExc_RecursionError, "maximum recursion depth exceeded while calling a Python object");
  }
  tstate_->c_recursion_remaining -= kGuardShare - 1;
}

WheelCall::~WheelCall() {
  tstate_->c_recursion_remaining += kGuardShare - 1;
  Py_LeaveRecursiveCall();
}

PyObject* WheelCall::not_callable() {
  PyErr_Format(PyExc_TypeError, "'%.200s' object is not callable", Py_TYPE(callable_.get())->tp_name);
  return nullptr;
}

void WheelCall::failed(PyObject* result) {
  PyObject* callable = callable_.get();
  if (result == nullptr) {
    if (!PyErr_Occurred()) PyErr_Format(PyExc_SystemError, "%R returned NULL without setting an exception", callable);
    py::fail();
  }
  Py_DECREF(result);
  PyObject* cause = PyErr_GetRaisedException();
  PyErr_Format(PyExc_SystemError, "%R returned a result with an exception set", callable);
  PyObject* error = PyErr_GetRaisedException();
  // The extra reference is needed because cause is handed over twice, here and as the context.
  PyException_SetCause(error, Py_NewRef(cause));  // both steal
  PyException_SetContext(error, cause);
  PyErr_SetRaisedException(error);
  py::fail();
}

}  // namespace zorvex::evaluation
