// Calls of the host's wheel at the cost of the callable itself.
//
// The interpreter's generic call finds the callable's entry again on every call, and for a
// callable without vectorcall goes through its tp_call set-up each time; with a wheel written in
// C that is most of what a spin costs the estimate. WheelCall finds the entry once per run, when
// the run's lookup hands it the callable (the vectorcall function, else tp_call with one empty
// tuple), and keeps what the generic call guarantees: the checks of the result (SystemError for
// NULL without an exception, and for a result with an exception set), and the recursion guard,
// entered while the calls go on, so that a wheel that calls back into an estimate raises
// RecursionError instead of running out of stack. The guard counts C calls of ordinary size, and
// one nested run holds the stack of a whole simulator (and on Windows the unwinding of its
// error); so the calls take kGuardShare of them, which keeps the deepest nesting within a 1 MB
// stack. An estimate keeps one WheelCall for all its runs, so the guard and the thread state are
// set up once, not ten thousand times.
#pragma once

#include "common/pyref.hpp"

namespace zorvex::evaluation {

class WheelCall {
 public:
  static constexpr int kGuardShare = 8;

  // Enters the recursion guard: RecursionError (py::Error) when the stack is already that deep.
  explicit WheelCall(PyObject* callable);
  // From now on calls `callable` (a run's own lookup of the wheel).
  void retarget(PyObject* callable);
  ~WheelCall();
  WheelCall(const WheelCall&) = delete;
  WheelCall& operator=(const WheelCall&) = delete;

  // `callable()`: a new reference, or py::Error with the exception set.
  py::Ref operator()() {
    PyObject* result = vectorcall_ != nullptr ? vectorcall_(callable_.get(), nullptr, 0, nullptr)
                       : tp_call_ != nullptr  ? tp_call_(callable_.get(), no_args_.get(), nullptr)
                                              : not_callable();
    // The thread's pending exception read directly, as the interpreter's own call checks it.
    if (result == nullptr || tstate_->current_exception != nullptr) failed(result);
    return py::Ref::steal(result);
  }

 private:
  PyObject* not_callable();
  [[noreturn]] void failed(PyObject* result);

  py::Ref callable_;
  vectorcallfunc vectorcall_ = nullptr;
  ternaryfunc tp_call_ = nullptr;
  PyThreadState* tstate_;
  py::Ref no_args_;  // made for the first callable without vectorcall
};

}  // namespace zorvex::evaluation
