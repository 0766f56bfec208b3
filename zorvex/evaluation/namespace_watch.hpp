// Whether the namespaces a lookup read have changed since it was made.
//
// One dict watcher for the module counts every change of every namespace it watches, so a run
// can keep the wheel the previous run looked up for as long as the count stays the same: two
// loads instead of two dict lookups at each of an estimate's ten thousand runs. Only namespaces
// whose keys are all exact str are trusted, because a lookup in a namespace that has another key
// of the same hash calls that key's __eq__, which a kept lookup would skip; and only in the
// interpreter that made the watcher, since watcher ids belong to one interpreter.
#pragma once

#include <cstdint>

#include "common/pyref.hpp"

namespace zorvex::evaluation {

class NamespaceWatch {
 public:
  // The changes counted so far.
  static std::uint64_t changes() noexcept { return changes_; }
  // Watches `dict` from now on, for good; false when a lookup in it must not be kept: no watcher
  // to be had here, or a key that is no exact str.
  static bool watch(PyObject* dict);

 private:
  static int on_change(PyDict_WatchEvent event, PyObject* dict, PyObject* key, PyObject* new_value) noexcept;

  static inline std::uint64_t changes_ = 0;
  static inline int watcher_ = -1;
  static inline bool unavailable_ = false;
  static inline PyInterpreterState* interpreter_ = nullptr;
};

}  // namespace zorvex::evaluation
