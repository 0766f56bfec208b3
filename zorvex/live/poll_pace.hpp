// The pace of a poll loop that has no pause of its own.
#pragma once

#include "common/pyref.hpp"

namespace zorvex::live {

// One pass of such a loop. A host answer written in C runs no bytecode, so the interpreter would
// never notice Ctrl-C nor hand the GIL to the host thread that changes what the poll waits for:
// the loop does both itself, the GIL every 256 passes.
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

}  // namespace zorvex::live
