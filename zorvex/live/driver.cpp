#include "zorvex/live/driver.hpp"

namespace zorvex::live {

py::Ref zorvex_strategy(PyObject*, const Settings&) {
  py::raise(PyExc_NotImplementedError, "Zorvex_Strategy is not built yet");
}

}  // namespace zorvex::live
