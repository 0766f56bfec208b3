// The sender of the run report mail: a setting of the system, read before anything is played.
#pragma once

#include "common/pyref.hpp"

namespace zorvex::live {

// os.getenv("ZORVEX_FROM_ADDR"); RuntimeError when missing or empty.
py::Ref sender_address(PyObject* module);

}  // namespace zorvex::live
