// Laying one spin's bet on the table through the host's clicks.
#pragma once

#include "zorvex/live/live_run.hpp"

namespace zorvex::live {

// Two centre clicks, then either the table's repeat (and double) controls or the click plan of
// run.step. At step 1 in the follow-the-winner mode it first chooses the pair into the run.
void place_bet(LiveRun& run);

}  // namespace zorvex::live
