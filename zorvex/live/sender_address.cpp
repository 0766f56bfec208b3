/*
 * Reads the mail sender from the environment and rejects None and an empty string with one truth
 * test.
 */
#include "zorvex/live/sender_address.hpp"

#include "zorvex/live/os_calls.hpp"

namespace zorvex::live {

py::Ref sender_address(PyObject* module) {
  py::Ref from_addr = getenv(module, "ZORVEX_FROM_ADDR");
  if (!py::truth(from_addr.get())) {
    py::raise(PyExc_RuntimeError, "ZORVEX_FROM_ADDR is not set: set it to the sender address of the run report mail");
  }
  return from_addr;
}

}  // namespace zorvex::live
