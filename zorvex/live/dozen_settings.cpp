#include "zorvex/live/dozen_settings.hpp"

#include "common/sequences.hpp"
#include "zorvex/dozen/form_data.hpp"
#include "zorvex/live/os_calls.hpp"
#include "zorvex/pause.hpp"

namespace zorvex::live {

namespace {

// A dozen value as the form gives it: the empty string is 0, anything else int(value).
py::Ref form_dozen(PyObject* value) {
  if (py::equals_text(value, "")) return py::long_from(0);
  return py::Ref::steal(PyNumber_Long(value));
}

bool is_dozen(PyObject* value) {
  py::Ref one = py::long_from(1), three = py::long_from(3);
  return py::compare(one.get(), value, Py_LE) && py::compare(value, three.get(), Py_LE);
}

// The settings the host wrote into its form data file; waits until it has written them.
py::Ref form_settings(PyObject* module) {
  py::Ref appdata = getenv(module, "APPDATA");
  if (!py::truth(appdata.get())) {
    py::raise(PyExc_RuntimeError,
              "APPDATA is not set: it must name the per-user application data folder that holds "
              "Nimbora_Roulette/form_data.txt");
  }
  py::Ref user_data_path = path_join(module, appdata.get(), "Nimbora_Roulette");
  make_folder(module, user_data_path.get());
  py::Ref file_path = path_join(module, user_data_path.get(), "form_data.txt");

  py::Ref data = dozen::read_data_from_file(module, file_path.get());
  while (data.get() == Py_None) {
    // The host writes the file from its own thread: give it time, and lose nothing it wrote.
    pause(module, 0.05);
    data = dozen::read_data_from_file(module, file_path.get());
  }
  empty_file(module, file_path.get());  // the settings are consumed once read

  py::Ref items[3];
  for (Py_ssize_t i = 0; i < 3; ++i) {
    py::Ref triple = dozen::process_data(data.get());
    items[i] = py::Ref::steal(PySequence_GetItem(triple.get(), i));
  }
  items[1] = form_dozen(items[1].get());
  items[2] = form_dozen(items[2].get());
  return py::list_of({items[0].get(), items[1].get(), items[2].get()});
}

}  // namespace

void read_dozen_settings(LiveRun& run) {
  py::Ref number = py::Ref::borrow(run.arguments.number);
  py::Ref zero = py::long_from(0);
  if (py::compare(number.get(), zero.get(), Py_EQ)) number = form_settings(run.module);

  py::Ref keys[3] = {py::long_from(0), py::long_from(1), py::long_from(2)};
  run.dozen_bet = py::Ref::steal(PyObject_GetItem(number.get(), keys[0].get()));
  run.first_dozen = py::Ref::steal(PyObject_GetItem(number.get(), keys[1].get()));
  run.second_dozen = py::Ref::steal(PyObject_GetItem(number.get(), keys[2].get()));

  if (py::equals_text(run.dozen_bet.get(), dozen::kFollowTheWinner)) return;  // the pair is chosen at step 1
  // A fixed pair judges every result: it must be two real dozens, as ints.
  run.first_dozen = form_dozen(run.first_dozen.get());
  run.second_dozen = form_dozen(run.second_dozen.get());
  if (!is_dozen(run.first_dozen.get()) || !is_dozen(run.second_dozen.get()) ||
      py::compare(run.first_dozen.get(), run.second_dozen.get(), Py_EQ)) {
    PyErr_Format(PyExc_ValueError, "the static dozens must be two different dozens 1-3, got %R and %R",
                 run.first_dozen.get(), run.second_dozen.get());
    py::fail();
  }
}

}  // namespace zorvex::live
