// Calls of the host's wheel at the cost of the callable itself.
//
// The interpreter's generic call of a callable without vectorcall goes through its tp_call set-up
// (the recursion guard and a thread-state lookup) every time; with a wheel written in C that is
// most of what a spin costs the estimate. WheelCall reads the callable's entry at each call, as
// the generic call does (a class whose __call__ is set changes it), and calls it directly: its
// vectorcall function, else tp_call with one empty tuple. It keeps what the generic call
// guarantees: the checks of the result (SystemError for NULL without an exception, and for a
// result with an exception set), and the recursion guard, entered while the calls go on, so that
// a wheel that calls back into an estimate raises RecursionError instead of running out of stack.
// The guard counts C calls of ordinary size, and one nested run holds the stack of a whole
// simulator (and on Windows the unwinding of its error); so the calls take kGuardShare of them.
// An estimate keeps one WheelCall for all its runs, so the guard and the thread state are set up
// once, not ten thousand times.
//
// The count alone cannot keep the stack safe: its budget is compiled into the interpreter (about
// 1,500 in 3.12.1 on Linux, 3,000 in python.org's 3.12.9 for Windows, with no API to read it) and
// knows nothing of the stack the calling thread was given (python.exe reserves 2,000,000 bytes,
// a frozen host's launcher often 1 MB, a host thread whatever its creator asked). So the guard
// also reads the thread's own stack limits and refuses a run with less than kStackReserve left.
// Measured: a nested level takes about 1.8 KB on Linux and 1.8 to 2.4 KB under Wine; refusing a
// run and unwinding its error takes about 14 KB below the deepest level under Wine. Under Wine
// (threads get at least 1 MB there) the count ends the nesting first, after 272 to 333 levels and
// about 670 KB; on Linux, where the count allows 136 levels (about 250 KB), a 192 KiB thread
// overflowed before this check and now ends in RecursionError after 69.
#pragma once

#include <cstddef>
#include <cstring>

#include "common/pyref.hpp"

namespace zorvex::evaluation {

class WheelCall {
 public:
  static constexpr int kGuardShare = 8;
  // Stack the guard leaves below a run it lets start: one more level, the unwinding of the error
  // that refuses the next one and the host's own code in the wheel, with room to spare.
  static constexpr std::size_t kStackReserve = std::size_t{64} * 1024;

  // Enters the recursion guard: RecursionError (py::Error) when the stack is already that deep.
  explicit WheelCall(PyObject* callable);
  ~WheelCall();
  WheelCall(const WheelCall&) = delete;
  WheelCall& operator=(const WheelCall&) = delete;

  // From now on calls `callable` (a run's own lookup of the wheel); hands back the one it called
  // before, for the caller to release when that is safe (a release may run code).
  [[nodiscard]] py::Ref retarget(PyObject* callable) {
    py::Ref previous = std::move(callable_);
    callable_ = py::Ref::borrow(callable);
    return previous;
  }

  // `callable()`: a new reference, or py::Error with the exception set.
  py::Ref operator()() {
    PyObject* callable = callable_.get();
    const vectorcallfunc vectorcall = entry(callable);
    PyObject* result = vectorcall != nullptr ? vectorcall(callable, nullptr, 0, nullptr) : tp_call(callable);
    // The thread's pending exception read directly, as the interpreter's own call checks it.
    if (result == nullptr || tstate_->current_exception != nullptr) failed(result);
    return py::Ref::steal(result);
  }

 private:
  // PyVectorcall_Function, written out: a library call in 3.12.
  static vectorcallfunc entry(PyObject* callable) noexcept {
    PyTypeObject* type = Py_TYPE(callable);
    if (!PyType_HasFeature(type, Py_TPFLAGS_HAVE_VECTORCALL)) return nullptr;
    vectorcallfunc function;
    std::memcpy(static_cast<void*>(&function), reinterpret_cast<const char*>(callable) + type->tp_vectorcall_offset,
                sizeof function);
    return function;
  }
  PyObject* tp_call(PyObject* callable) {
    const ternaryfunc call = Py_TYPE(callable)->tp_call;
    return call != nullptr ? call(callable, no_args_.get(), nullptr) : not_callable();
  }
  PyObject* not_callable();
  [[noreturn]] void failed(PyObject* result);

  py::Ref callable_;
  py::Ref no_args_;  // the empty tuple
  PyThreadState* tstate_;
};

}  // namespace zorvex::evaluation
