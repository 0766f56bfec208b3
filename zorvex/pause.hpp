// Every pause of the module: `time.sleep(seconds)`, with `time` looked up now, so a test or the
// host may swap the clock.
#pragma once

#include "zorvex/globals.hpp"

namespace zorvex {

inline void pause(PyObject* module, const py::Ref& seconds) {
  static const Name kTime("time"), kSleep("sleep");
  call(global_attr(module, kTime, kSleep).get(), seconds.get());
}
inline void pause(PyObject* module, double seconds) { pause(module, py::float_from(seconds)); }
// A whole number of seconds goes as an int, as the literal would.
inline void pause(PyObject* module, int seconds) { pause(module, py::long_from(seconds)); }

}  // namespace zorvex
