#include "zorvex/evaluation/percentage.hpp"

namespace zorvex::evaluation {

py::Ref zorvex_percentage(PyObject*, PyObject*, PyObject*, PyObject*, PyObject*, PyObject*, PyObject*) {
  py::raise(PyExc_NotImplementedError, "Zorvex_Percentage is not built yet");
}

}  // namespace zorvex::evaluation
