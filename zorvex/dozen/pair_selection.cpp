#include "zorvex/dozen/pair_selection.hpp"

namespace zorvex::dozen {

py::Ref ftw_fathest_dozens(PyObject*, PyObject*, PyObject*) {
  py::raise(PyExc_NotImplementedError, "FTW_Fathest_Dozens is not built yet");
}

}  // namespace zorvex::dozen
