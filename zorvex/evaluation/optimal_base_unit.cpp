#include "zorvex/evaluation/optimal_base_unit.hpp"

#include <cstring>

#include "zorvex/dozen/base_unit.hpp"
#include "zorvex/evaluation/console.hpp"
#include "zorvex/evaluation/percentage.hpp"
#include "zorvex/globals.hpp"
#include "zorvex/live/host/bridge.hpp"

namespace zorvex::evaluation {

namespace {

// A candidate is rated only when it fits all three settings (equality allowed) and can end a run.
bool fits(PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss) {
  return py::compare(base_unit, goal, Py_LE) && py::compare(base_unit, initial_balance, Py_LE) &&
         py::compare(base_unit, max_loss, Py_LE) && dozen::playable_base_unit(base_unit);
}

// The module's own `Zorvex_Percentage`, as the module table made it (not a replacement).
bool is_own_estimate(PyObject* module, PyObject* function) {
  if (!PyCFunction_Check(function) || PyCFunction_GET_SELF(function) != module) return false;
  const PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(function)->m_ml;
  return def != nullptr && std::strcmp(def->ml_name, "Zorvex_Percentage") == 0;
}

}  // namespace

py::Ref zorvex_optimal_base_unit(PyObject* module, PyObject* casino, PyObject* table, PyObject* currency,
                                 PyObject* initial_balance, PyObject* goal, PyObject* max_loss, PyObject* username) {
  static const Name kMax("max");
  static const Name kEstimate("Zorvex_Percentage");
  print_line(module, "Please wait while calculating the optimal base unit ...");
  py::Ref percentages = py::Ref::steal(PyList_New(0));
  py::Ref base_units = host::get_base_units(module, casino, table, currency);

  Pacer pacer;
  py::Ref it = py::Ref::steal(PyObject_GetIter(base_units.get()));
  while (py::Ref base_unit = py::Ref::steal_maybe(PyIter_Next(it.get()))) {
    py::Ref percentage;
    if (!fits(base_unit.get(), initial_balance, goal, max_loss)) {
      percentage = py::float_from(0.0);
    } else {
      // Looked up for each candidate, as the same code in Python would; the module's own
      // estimate runs natively, anything put in its place is called like any function.
      py::Ref function = global(module, kEstimate);
      if (is_own_estimate(module, function.get())) {
        percentage = py::float_from(estimate(module, {base_unit.get(), initial_balance, goal, max_loss}, pacer));
      } else {
        percentage = call(function.get(), base_unit.get(), initial_balance, goal, max_loss, username, Py_True);
      }
    }
    py::check(PyList_Append(percentages.get(), percentage.get()));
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
