/*
 * Makes the environment, path and file calls of a live run through Python's os and open, looked up
 * from the module's namespace at each call, so a replacement set there takes effect at once.
 */
#include "zorvex/live/os_calls.hpp"

#include "zorvex/globals.hpp"

namespace zorvex::live {

namespace {
const Name kOs("os"), kGetenv("getenv"), kPath("path"), kJoin("join"), kMakedirs("makedirs"), kExistOk("exist_ok"),
    kOpen("open"), kClose("close");
}  // namespace

py::Ref getenv(PyObject* module, const char* name) {
  py::Ref fn = global_attr(module, kOs, kGetenv);
  py::Ref key = py::str_from(name);
  return call(fn.get(), key.get());
}

py::Ref path_join(PyObject* module, PyObject* a, const char* b) {
  py::Ref join = attr(global_attr(module, kOs, kPath).get(), kJoin);
  py::Ref tail = py::str_from(b);
  return call(join.get(), a, tail.get());
}

void make_folder(PyObject* module, PyObject* path) {
  py::Ref makedirs = global_attr(module, kOs, kMakedirs);
  // exist_ok=True makes an existing folder no error, so the call can be repeated on each run.
  PyObject* argv[] = {nullptr, path, Py_True};
  py::Ref kwnames = py::Ref::steal(PyTuple_Pack(1, kExistOk.get()));
  py::Ref::steal(PyObject_Vectorcall(makedirs.get(), argv + 1, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames.get()));
}

void empty_file(PyObject* module, PyObject* path) {
  py::Ref open = global(module, kOpen);
  py::Ref mode = py::str_from("w");
  // Opening with mode w already truncates the file, so nothing is written before the close.
  py::Ref file = call(open.get(), path, mode.get());
  py::Ref close = attr(file.get(), kClose);
  call(close.get());
}

}  // namespace zorvex::live
