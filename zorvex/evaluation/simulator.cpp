#include "zorvex/evaluation/simulator.hpp"

namespace zorvex::evaluation {

py::Ref zorvex_simulator(PyObject*, PyObject*, PyObject*, PyObject*, PyObject*) {
  py::raise(PyExc_NotImplementedError, "Zorvex_Simulator is not built yet");
}

}  // namespace zorvex::evaluation
