// The live statistics window and the run report.
#pragma once

#include "zorvex/live/live_run.hpp"

namespace zorvex::live {

inline constexpr const char* kDisplayName = "Raise the Zorvex";

// Only with liveStats: opens the window on its first point (0, initial_balance).
void open_window(LiveRun& run);
// Only with liveStats: shows the run's graph lists and the stake just allowed.
void feed_window(LiveRun& run);
// After the loop: the last point, the outcome, the records, the mail, and the window's run().
void report(LiveRun& run);

}  // namespace zorvex::live
