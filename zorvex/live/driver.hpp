// One live run on the host's table.
#pragma once

#include "common/pyref.hpp"

namespace zorvex::live {

// The eleven settings of a run, borrowed from the call.
struct StrategyArguments {
  PyObject* casino;
  PyObject* table;
  PyObject* currency;
  PyObject* base_unit;
  PyObject* initial_balance;
  PyObject* goal;
  PyObject* max_loss;
  PyObject* number;
  PyObject* to_addr;
  PyObject* version;
  PyObject* liveStats;
};

// Plays the run and reports it through the host; returns None.
py::Ref zorvex_strategy(PyObject* module, const StrategyArguments& arguments);

}  // namespace zorvex::live
