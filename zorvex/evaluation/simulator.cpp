/*
 * Plays a single run with its own pacer and turns the verdict into the string "yes" or "no".
 */
#include "zorvex/evaluation/simulator.hpp"

#include "zorvex/dozen/base_unit.hpp"
#include "zorvex/evaluation/run.hpp"

namespace zorvex::evaluation {

py::Ref zorvex_simulator(PyObject* module, PyObject* base_unit, PyObject* initial_balance, PyObject* goal,
                         PyObject* max_loss) {
  // Must come first: play_run takes a playable base unit for granted.
  dozen::require_playable_base_unit(base_unit);
  Pacer pacer;
  const Verdict verdict = play_run(module, {base_unit, initial_balance, goal, max_loss}, pacer);
  return py::str_from(verdict == Verdict::Yes ? "yes" : "no");
}

}  // namespace zorvex::evaluation
