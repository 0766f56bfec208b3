// Names looked up in the module namespace at call time, as the same code in Python would:
// a host or a test may replace `Zorvex.time`, `Zorvex.os`, `Zorvex.Orvane`, ... at any moment.
#pragma once

#include "common/names.hpp"

namespace zorvex {

using py::attr;
using py::call;
using py::global;
using py::global_attr;
using py::Name;

// `time.sleep(seconds)`, with `time` looked up now: a test or the host may swap the clock.
inline void pause(PyObject* module, const py::Ref& seconds) {
  static const Name kTime("time"), kSleep("sleep");
  call(global_attr(module, kTime, kSleep).get(), seconds.get());
}
inline void pause(PyObject* module, double seconds) { pause(module, py::float_from(seconds)); }
// A whole number of seconds goes as an int, as the literal would.
inline void pause(PyObject* module, int seconds) { pause(module, py::long_from(seconds)); }

}  // namespace zorvex
