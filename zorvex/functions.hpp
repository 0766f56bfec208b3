// The module's function table, in the order the module publishes its functions.
#pragma once

#include "common/pyref.hpp"

namespace zorvex {

PyMethodDef* method_table() noexcept;

}  // namespace zorvex
