#include "zorvex/evaluation/namespace_watch.hpp"

namespace zorvex::evaluation {

int NamespaceWatch::on_change(PyDict_WatchEvent /*event*/, PyObject* /*dict*/, PyObject* /*key*/,
                              PyObject* /*new_value*/) noexcept {
  ++changes_;  // any change, a key that is no str included: the next lookup looks and checks again
  return 0;
}

bool NamespaceWatch::watch(PyObject* dict) {
  if (watcher_ < 0) {
    if (unavailable_) return false;
    watcher_ = PyDict_AddWatcher(&on_change);
    if (watcher_ < 0) {  // every watcher slot of the interpreter is taken: nothing is kept
      PyErr_Clear();
      unavailable_ = true;
      return false;
    }
    interpreter_ = PyInterpreterState_Get();
  }
  if (PyInterpreterState_Get() != interpreter_) return false;
  if (PyDict_Watch(watcher_, dict) != 0) {
    PyErr_Clear();
    return false;
  }
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(dict, &position, &key, &value) != 0) {
    if (!PyUnicode_CheckExact(key)) return false;
  }
  return true;
}

}  // namespace zorvex::evaluation
