// Keeps long native loops responsive: Ctrl-C is noticed and other threads get the GIL.
//
// A spin source written in C runs no bytecode, so the interpreter never gets a chance to handle
// a signal or hand the GIL to another thread on its own; the loops do it for it, every few
// thousand spins and between runs.
#pragma once

#include "common/pyref.hpp"

namespace zorvex::evaluation {

class Pacer {
 public:
  // Once per spin.
  void tick() {
    if ((++spins_ & kEvery) == 0) breathe();
  }
  // Between two runs: a pending KeyboardInterrupt ends the estimate here.
  static void check_signals() { py::check(PyErr_CheckSignals()); }

 private:
  static constexpr unsigned kEvery = 4095;  // spins between two breaths, minus one

  static void breathe() {
    check_signals();
    Py_BEGIN_ALLOW_THREADS  // a waiting thread takes the GIL here
    Py_END_ALLOW_THREADS
  }

  unsigned spins_ = 0;
};

}  // namespace zorvex::evaluation
