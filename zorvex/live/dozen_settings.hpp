// The dozen settings of a live run: from the call's `number`, or from the host's form data file.
#pragma once

#include "zorvex/live/live_run.hpp"

namespace zorvex::live {

// Fills run.dozen_bet, run.first_dozen and run.second_dozen; in the static-dozens mode the pair
// is converted to ints and must be two different dozens 1-3 (ValueError otherwise).
void read_dozen_settings(LiveRun& run);

}  // namespace zorvex::live
