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

}  // namespace zorvex
