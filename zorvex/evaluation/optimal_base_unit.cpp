#include "zorvex/evaluation/optimal_base_unit.hpp"

#include "zorvex/evaluation/base_unit.hpp"
#include "zorvex/evaluation/console.hpp"
#include "zorvex/evaluation/percentage.hpp"
#include "zorvex/globals.hpp"
#include "zorvex/live/host/bridge.hpp"

namespace zorvex::evaluation {

namespace {

// A candidate is rated only when it fits all three settings (equality allowed) and can end a run.
bool fits(PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss) {
  return py::compare(base_unit, goal, Py_LE) && py::compare(base_unit, initial_balance, Py_LE) &&
         py::compare(base_unit, max_loss, Py_LE) && playable_base_unit(base_unit);
}

}  // namespace

py::Ref zorvex_optimal_base_unit(PyObject* module, PyObject* casino, PyObject* table, PyObject* currency,
                                 PyObject* initial_balance, PyObject* goal, PyObject* max_loss,
                                 PyObject* /*username*/) {
  static const Name kMax("max");
  print_line(module, "Please wait while calculating the optimal base unit ...");
  py::Ref percentages = py::Ref::steal(PyList_New(0));
  py::Ref base_units = host::get_base_units(module, casino, table, currency);

  Pacer pacer;
  py::Ref it = py::Ref::steal(PyObject_GetIter(base_units.get()));
  while (py::Ref base_unit = py::Ref::steal_maybe(PyIter_Next(it.get()))) {
    double percentage = 0.0;
    if (fits(base_unit.get(), initial_balance, goal, max_loss)) {
      percentage = estimate(module, {base_unit.get(), initial_balance, goal, max_loss}, pacer);
    }
    py::check(PyList_Append(percentages.get(), py::float_from(percentage).get()));
  }
  if (PyErr_Occurred()) py::fail();

  // The interpreter's max (ValueError on no candidate) and list.index (the first of equals).
  py::Ref max_percentage = call(global(module, kMax).get(), percentages.get());
  const Py_ssize_t index = PySequence_Index(percentages.get(), max_percentage.get());
  if (index < 0) py::fail();
  py::Ref position = py::Ref::steal(PyLong_FromSsize_t(index));
  py::Ref chosen = py::Ref::steal(PyObject_GetItem(base_units.get(), position.get()));
  return py::Ref::steal(PyTuple_Pack(2, chosen.get(), max_percentage.get()));
}

}  // namespace zorvex::evaluation
