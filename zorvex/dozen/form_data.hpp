// The form data file that the host writes from its web form.
#pragma once

#include "common/pyref.hpp"

namespace zorvex::dozen {

inline constexpr const char* kFollowTheWinner = "Zorvex FTW + Fathest Dozen";

// None for an empty file, else the parsed JSON; file access through the module's `os`, `json`.
py::Ref read_data_from_file(PyObject* module, PyObject* file_path);
// (dozen_bet, first_dozen, second_dozen) as raw values.
py::Ref process_data(PyObject* data);

}  // namespace zorvex::dozen
