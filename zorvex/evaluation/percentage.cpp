#include "zorvex/evaluation/percentage.hpp"

#include <optional>

#include "zorvex/dozen/base_unit.hpp"
#include "zorvex/evaluation/console.hpp"
#include "zorvex/evaluation/run_paths.hpp"
#include "zorvex/num.hpp"

namespace zorvex::evaluation {

namespace {
constexpr long long kRepetition = 10000;
}

double estimate(PyObject* module, const RunArguments& arguments, Pacer& pacer) {
  long long result = 0;
  std::optional<PreparedRun> replay;  // the first run's preparation, when repeating it changes nothing
  Wheel wheel(module);
  for (long long run = 0; run < kRepetition; ++run) {
    pacer.tick();  // a run counts as a spin: a Ctrl-C between short runs is seen as soon
    Verdict verdict;
    if (replay) {
      verdict = play_prepared(wheel, *replay, pacer);
    } else {
      PreparedRun prepared = prepare_run(arguments);
      verdict = play_prepared(wheel, prepared, pacer);
      if (prepared.replayable) replay = std::move(prepared);
    }
    if (verdict == Verdict::Yes) ++result;
  }
  // result * 100 / repetition: both exact in a double, so the division is the interpreter's.
  return detail::round2_double(static_cast<double>(result * 100) / static_cast<double>(kRepetition));
}

py::Ref zorvex_percentage(PyObject* module, PyObject* base_unit, PyObject* initial_balance, PyObject* goal,
                          PyObject* max_loss, PyObject* /*username*/, PyObject* already_checked) {
  dozen::require_playable_base_unit(base_unit);
  if (!py::truth(already_checked)) print_line(module, "Please wait while calculating the probability ...");
  Pacer pacer;
  return py::float_from(estimate(module, {base_unit, initial_balance, goal, max_loss}, pacer));
}

}  // namespace zorvex::evaluation
