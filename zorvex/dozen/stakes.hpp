// The stake table, counted in base units.
#pragma once

#include "common/pyref.hpp"
#include "zorvex/num.hpp"

namespace zorvex::dozen {

// A step converted once by the index protocol and checked to be 1 or more. Steps that fit
// int64 are native; larger ones (which no run reaches) keep the interpreter int.
class Step {
 public:
  static Step from(PyObject* step);
  static Step of(long long n) noexcept { return Step(n); }
  bool native() const noexcept { return !big_; }
  long long value() const noexcept { return n_; }
  PyObject* big() const noexcept { return big_.get(); }

 private:
  explicit Step(long long n) noexcept : n_(n) {}
  long long n_ = 1;
  py::Ref big_;
};

Num get_number_straight_ups(const Step& step);
Num amount_per_dozen(const Step& step);
Num amount_per_straight_up_number(const Step& step);
Num bet_amount_per_step(const Step& step);
// Gross return in units of `result` for the bet of `step` on the pair and the covered numbers.
Num profit_on_step(PyObject* result, PyObject* first_dozen, PyObject* second_dozen, PyObject* winning_straight_ups,
                   const Step& step);

}  // namespace zorvex::dozen
