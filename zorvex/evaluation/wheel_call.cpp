#include "zorvex/evaluation/wheel_call.hpp"

namespace zorvex::evaluation {

WheelCall::WheelCall(PyObject* callable)
    : callable_(py::Ref::borrow(callable)),
      vectorcall_(PyVectorcall_Function(callable)),
      tp_call_(vectorcall_ == nullptr ? Py_TYPE(callable)->tp_call : nullptr),
      tstate_(PyThreadState_Get()) {
  if (vectorcall_ == nullptr) no_args_ = py::Ref::steal(PyTuple_New(0));
  for (int entered = 0; entered < kGuardShare; ++entered) {
    if (Py_EnterRecursiveCall(" while calling a Python object") != 0) {
      while (entered-- > 0) Py_LeaveRecursiveCall();
      py::fail();
    }
  }
}

WheelCall::~WheelCall() {
  for (int left = 0; left < kGuardShare; ++left) Py_LeaveRecursiveCall();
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
  PyException_SetCause(error, Py_NewRef(cause));  // both steal
  PyException_SetContext(error, cause);
  PyErr_SetRaisedException(error);
  py::fail();
}

}  // namespace zorvex::evaluation
