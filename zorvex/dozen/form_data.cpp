/*
 * Loads the form file through the module's own globals, then picks three raw values out of the
 * parsed object with its `get`, which the None of an empty file lacks, so a caller must test for
 * None in between.
 */
#include "zorvex/dozen/form_data.hpp"

#include "common/with_file.hpp"
#include "zorvex/globals.hpp"

namespace zorvex::dozen {

namespace {

const Name kOs("os"), kPath("path"), kGetsize("getsize"), kOpen("open"), kJson("json"), kLoad("load"), kGet("get");

}  // namespace

py::Ref read_data_from_file(PyObject* module, PyObject* file_path) {
  py::Ref getsize = attr(global_attr(module, kOs, kPath).get(), kGetsize);
  py::Ref size = call(getsize.get(), file_path);
  py::Ref zero = py::long_from(0);
  // Returned before the file is opened, because json.load raises on empty text.
  if (py::compare(size.get(), zero.get(), Py_EQ)) return py::Ref::borrow(Py_None);
  py::Ref open = global(module, kOpen);
  py::Ref mode = py::str_from("r");
  py::Ref file = call(open.get(), file_path, mode.get());
  return py::with_file(file.get(), [&] {
    py::Ref load = global_attr(module, kJson, kLoad);
    return call(load.get(), file.get());
  });
}

py::Ref process_data(PyObject* data) {
  py::Ref get = attr(data, kGet);
  py::Ref key_bet = py::str_from("Zorvex_dozen_bet");
  py::Ref dozen_bet = call(get.get(), key_bet.get());
  py::Ref first, second;
  py::Ref ftw = py::str_from(kFollowTheWinner);
  // In this mode the form's two dozen keys are not looked up, and both slots share one string
  // object.
  if (py::compare(dozen_bet.get(), ftw.get(), Py_EQ)) {
    first = py::str_from("");
    second = first;
  } else {
    py::Ref key_first = py::str_from("Zorvex_first_dozen_bet");
    py::Ref key_second = py::str_from("Zorvex_second_dozen_bet");
    first = call(get.get(), key_first.get());
    second = call(get.get(), key_second.get());
  }
  return py::Ref::steal(PyTuple_Pack(3, dozen_bet.get(), first.get(), second.get()));
}

}  // namespace zorvex::dozen
