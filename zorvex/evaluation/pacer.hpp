// Keeps long native loops responsive: Ctrl-C is noticed and other threads get the GIL.
//
// A spin source written in C runs no bytecode, so the interpreter never gets a chance to handle
// a signal or hand the GIL to another thread on its own; the loops do it for it, every few
// thousand spins and between runs.
//
// Letting go of the GIL often does not help a waiting thread: each release wakes it, the loop
// takes the GIL back before it gets there, and its wait starts over, so it never reaches the end
// of a switch interval and never asks for the GIL. The loop therefore lets go only when a waiter
// has had two whole intervals to ask; once it has asked, the release hands the GIL over for sure.
#pragma once

#include <chrono>

#include "common/pyref.hpp"

namespace zorvex::evaluation {

class Pacer {
 public:
  // Once per spin, and once per run of an estimate (a run may have no spin).
  void tick() {
    if ((++spins_ & kEvery) == 0) breathe();
  }
  // A pending KeyboardInterrupt (or another signal handler's error) ends the loop here.
  static void check_signals() { py::check(PyErr_CheckSignals()); }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr unsigned kEvery = 4095;  // spins between two breaths, minus one

  void breathe() {
    check_signals();
    const Clock::time_point now = Clock::now();
    // The interpreter's switch interval (sys.setswitchinterval), in microseconds.
    const auto spacing = std::chrono::microseconds(2 * _PyEval_GetSwitchInterval());
    if (now - released_ < spacing) return;
    Py_BEGIN_ALLOW_THREADS  // a thread that has asked for the GIL takes it here
    Py_END_ALLOW_THREADS
    released_ = Clock::now();
  }

  unsigned spins_ = 0;
  Clock::time_point released_;  // the epoch until the first breath, which always lets go
};

}  // namespace zorvex::evaluation
