// The follow-the-winner pair, chosen from the table's latest results.
#pragma once

#include "common/pyref.hpp"

namespace zorvex::dozen {

// [winning dozen, farthest dozen] from up to 13 of the table's latest results (a new list).
py::Ref ftw_fathest_dozens(PyObject* module, PyObject* casino, PyObject* table);

}  // namespace zorvex::dozen
