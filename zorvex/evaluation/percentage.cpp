#include "zorvex/evaluation/percentage.hpp"

#include "zorvex/evaluation/base_unit.hpp"
#include "zorvex/evaluation/console.hpp"
#include "zorvex/num.hpp"

namespace zorvex::evaluation {

namespace {
constexpr long long kRepetition = 10000;
}

double estimate(PyObject* module, const RunArguments& arguments, Pacer& pacer) {
  long long result = 0;
  for (long long run = 0; run < kRepetition; ++run) {
    Pacer::check_signals();
    if (play_run(module, arguments, pacer) == Verdict::Yes) ++result;
  }
  // result * 100 / repetition: both exact in a double, so the division is the interpreter's.
  return detail::round2_double(static_cast<double>(result * 100) / static_cast<double>(kRepetition));
}

py::Ref zorvex_percentage(PyObject* module, PyObject* base_unit, PyObject* initial_balance, PyObject* goal,
                          PyObject* max_loss, PyObject* /*username*/, PyObject* already_checked) {
  require_playable_base_unit(base_unit);
  if (!py::truth(already_checked)) print_line(module, "Please wait while calculating the probability ...");
  Pacer pacer;
  return py::float_from(estimate(module, {base_unit, initial_balance, goal, max_loss}, pacer));
}

}  // namespace zorvex::evaluation
