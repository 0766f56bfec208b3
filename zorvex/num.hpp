// The number core: a value that is a plain int64, a plain double, or any other interpreter
// number, with the interpreter's own semantics for every operation the strategy uses.
//
// Plain ints and floats take a native path (checked int64 arithmetic, IEEE doubles, exact
// int/float comparison, a bit-exact round(x, 2)); anything else — ints beyond int64, bools,
// int and float subclasses, Fraction, Decimal, results that overflow int64 — goes through the
// interpreter's number protocol, so values, types and exceptions are the interpreter's.
#pragma once

#include "common/pyref.hpp"

namespace zorvex {

class Num {
 public:
  enum class Kind : unsigned char { Int, Float, Obj };

  Num() noexcept : kind_(Kind::Int), i_(0) {}
  static Num integer(long long v) noexcept { return Num(v); }
  static Num real(double d) noexcept { return Num(d); }
  // Borrows `o`: an exact int that fits int64 or an exact float becomes native.
  static Num of(PyObject* o);
  // Takes over a new reference (e.g. a C-API result); NULL raises.
  static Num take(PyObject* o);

  Kind kind() const noexcept { return kind_; }
  bool is_int() const noexcept { return kind_ == Kind::Int; }
  bool is_float() const noexcept { return kind_ == Kind::Float; }
  long long as_int() const noexcept { return i_; }
  double as_float() const noexcept { return d_; }

  // A new reference to an interpreter object of this value.
  py::Ref object() const;

 private:
  explicit Num(long long v) noexcept : kind_(Kind::Int), i_(v) {}
  explicit Num(double d) noexcept : kind_(Kind::Float), d_(d) {}
  explicit Num(py::Ref o) noexcept : kind_(Kind::Obj), o_(std::move(o)) {}

  Kind kind_;
  union {
    long long i_;
    double d_;
  };
  py::Ref o_;

  friend Num add(const Num&, const Num&);
  friend Num iadd(const Num&, const Num&);
  friend Num sub(const Num&, const Num&);
  friend Num mul(const Num&, const Num&);
  friend Num round2(const Num&);
  friend int compare(const Num&, const Num&, int);
};

Num add(const Num& a, const Num& b);   // a + b
Num iadd(const Num& a, const Num& b);  // a += b (the in-place protocol for other objects)
Num sub(const Num& a, const Num& b);   // a - b
Num mul(const Num& a, const Num& b);   // a * b
Num round2(const Num& x);              // round(x, 2)

// `a op b` (op is Py_LT, Py_LE, Py_EQ, Py_NE, Py_GT or Py_GE), then the truth test.
int compare(const Num& a, const Num& b, int op);
inline bool lt(const Num& a, const Num& b) { return compare(a, b, Py_LT) != 0; }
inline bool le(const Num& a, const Num& b) { return compare(a, b, Py_LE) != 0; }
inline bool gt(const Num& a, const Num& b) { return compare(a, b, Py_GT) != 0; }
inline bool ge(const Num& a, const Num& b) { return compare(a, b, Py_GE) != 0; }
inline bool eq(const Num& a, const Num& b) { return compare(a, b, Py_EQ) != 0; }

// Native pieces, exposed for the unit layer.
namespace detail {
// round(x, 2) for a finite double; the interpreter is asked only where the fast path can't decide.
bool round2_fast(double x, double& out) noexcept;
// round(x, 2) for any double: the fast path, else the interpreter's own round.
double round2_double(double x);
// -1, 0 or 1 for i <=> d; 2 when d is NaN. Exact for every int64 and double.
int cmp_int_double(long long i, double d) noexcept;
}  // namespace detail

}  // namespace zorvex
