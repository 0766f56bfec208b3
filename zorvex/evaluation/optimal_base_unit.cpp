#include "zorvex/evaluation/optimal_base_unit.hpp"

namespace zorvex::evaluation {

py::Ref zorvex_optimal_base_unit(PyObject*, PyObject*, PyObject*, PyObject*, PyObject*, PyObject*, PyObject*,
                                 PyObject*) {
  py::raise(PyExc_NotImplementedError, "Zorvex_Optimal_Base_Unit is not built yet");
}

}  // namespace zorvex::evaluation
