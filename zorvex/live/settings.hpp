// What a run takes in before it touches the table: checks of the base unit and the sender
// address, and the dozen settings (from the call, or from the host's form data file).
#pragma once

#include "zorvex/live/run_state.hpp"

namespace zorvex::live {

// ValueError unless base_unit > 0 and round(20 * base_unit, 2) is not 0.
void check_base_unit(PyObject* base_unit);

// The report mail's sender from ZORVEX_FROM_ADDR; RuntimeError when missing or empty.
py::Ref sender_address(PyObject* module);

// Fills run.dozen_bet, run.first_dozen and run.second_dozen; in the static-dozens mode the pair
// is converted to ints and must be two different dozens 1-3 (ValueError otherwise).
void read_dozen_settings(Run& run);

}  // namespace zorvex::live
