// The progression's rules on interpreter values (the number core): the simulator's general loop
// and live play. Every operation is the interpreter's, in value, type and exception.
#pragma once

#include "common/pyref.hpp"
#include "zorvex/dozen/classify.hpp"
#include "zorvex/dozen/stakes.hpp"
#include "zorvex/num.hpp"

namespace zorvex::dozen {

// How a spin's return meets the balance: the simulator writes `balance += ...`, live play
// `balance = balance + ...`; a number whose `__iadd__` differs from its `__add__` tells them apart.
enum class ReturnAdded { InPlace, Plus };

template <ReturnAdded kReturn>
class ObjectRules {
 public:
  using Money = Num;
  using Result = PyObject*;

  // All borrowed: the run's settings and its pair, which must outlive the rules.
  ObjectRules(const Num& base_unit, const Num& initial_balance, const Num& max_loss, const Num& goal,
              PyObject* first_dozen, PyObject* second_dozen) noexcept
      : base_unit_(base_unit),
        initial_balance_(initial_balance),
        max_loss_(max_loss),
        goal_(goal),
        first_dozen_(first_dozen),
        second_dozen_(second_dozen) {}

  // `get_dozen(result) == first_dozen or ... == second_dozen`, by the interpreter's comparison.
  bool pair_hit(PyObject* result) const {
    py::Ref dozen = py::long_from(get_dozen(result));
    return py::compare(dozen.get(), first_dozen_, Py_EQ) || py::compare(dozen.get(), second_dozen_, Py_EQ);
  }
  template <class State>
  bool covers(const State& s, PyObject* result) const {
    return py::check(PySequence_Contains(s.straight_up_numbers.get(), result)) == 1;
  }
  template <class State>
  void cover(State& s, PyObject* result) const {
    py::check(PyList_Append(s.straight_up_numbers.get(), result));
  }
  template <class State>
  void uncover_all(State& s) const {
    s.straight_up_numbers = py::Ref::steal(PyList_New(0));
  }
  // round(base_unit * profit_on_step(result, first_dozen, second_dozen, straight_up_numbers, step), 2)
  template <class State>
  Num paid(const State& s, PyObject* result, bool /*pair_hit*/) const {
    const Num units =
        profit_on_step(result, first_dozen_, second_dozen_, s.straight_up_numbers.get(), Step::of(s.step));
    return round2(mul(base_unit_, units));
  }
  Num add_return(const Num& balance, const Num& paid) const {
    if constexpr (kReturn == ReturnAdded::InPlace) {
      return iadd(balance, paid);
    } else {
      return add(balance, paid);
    }
  }

  Num round2(const Num& x) const { return zorvex::round2(x); }
  Num add(const Num& a, const Num& b) const { return zorvex::add(a, b); }
  Num sub(const Num& a, const Num& b) const { return zorvex::sub(a, b); }
  bool ge(const Num& a, const Num& b) const { return zorvex::ge(a, b); }
  bool le(const Num& a, const Num& b) const { return zorvex::le(a, b); }
  bool lt(const Num& a, const Num& b) const { return zorvex::lt(a, b); }

  Num loss_floor() const { return zorvex::sub(initial_balance_, max_loss_); }
  Num target() const { return zorvex::add(initial_balance_, goal_); }
  Num ten_units() const { return money(Num::integer(10)); }
  Num restart_stake() const { return money(Num::integer(20)); }
  Num stake_of(long long step) const { return money(bet_amount_per_step(Step::of(step))); }
  Num doubled(const Num& bet) const { return zorvex::round2(mul(Num::integer(2), bet)); }

  // round(units * base_unit, 2)
  Num money(const Num& units) const { return zorvex::round2(mul(units, base_unit_)); }

 private:
  const Num& base_unit_;
  const Num& initial_balance_;
  const Num& max_loss_;
  const Num& goal_;
  PyObject* first_dozen_;
  PyObject* second_dozen_;
};

}  // namespace zorvex::dozen
