// The number core: a value that is a plain int64, a plain double, or any other interpreter
// number, with the interpreter's own semantics for every operation the strategy uses.
//
// Plain ints and floats take a native path (checked int64 arithmetic, IEEE doubles, exact
// int/float comparison, a bit-exact round(x, 2)); anything else — ints beyond int64, bools,
// int and float subclasses, Fraction, Decimal, results that overflow int64 — goes through the
// interpreter's number protocol, so values, types and exceptions are the interpreter's.
#pragma once

#include <cmath>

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

// y rounded to a whole number, ties to even, for |y| < 2**52 (in the default rounding mode): the
// sum lands where the spacing of doubles is 1, so the addition itself does the rounding. Written
// out because nearbyint is a library call on baseline x86-64.
inline double round_half_even(double y) noexcept {
  constexpr double kShift = 4503599627370496.0;  // 2**52
  return y >= 0.0 ? (y + kShift) - kShift : (y - kShift) + kShift;
}

// round(x, 2) as the interpreter has it (the exact binary value to 2 decimals, ties to even),
// where a double can decide; false leaves it to the interpreter.
inline bool round2_fast(double x, double& out) noexcept {
  const double magnitude = std::fabs(x);
  if (!(magnitude < 4503599627370496.0)) {  // NaN, inf, and from 2**52 on every double is whole
    out = x;
    return true;
  }
  if (x == static_cast<double>(static_cast<long long>(x))) {  // whole numbers, -0.0 included
    out = x;
    return true;
  }
  if (magnitude >= 90071992547409.0) return false;  // ~2**53 / 100: x * 100 may not be exact
  const double y = x * 100.0;
  // Whole only from |y| >= 2**52 on: below that (|x| up to 2**52 / 100, past 45035996273704.0)
  // y can still carry a half, which must be rounded.
  double n = std::fabs(y) < 4503599627370496.0 ? round_half_even(y) : y;
  if (std::fabs(y - n) == 0.5) {
    // y sits on a tie; if only because the product was rounded, the exact residual
    // (x * 100 == y + residual) says which side the true value is on.
    const double residual = std::fma(x, 100.0, -y);
    if (residual != 0.0) n = residual > 0.0 ? y + 0.5 : y - 0.5;
  }
  out = n / 100.0;
  if (out == 0.0) out = std::copysign(0.0, x);
  return true;
}

double round2_double_slow(double x);

// round(x, 2) for any double: the fast path, else the interpreter's own round.
inline double round2_double(double x) {
  double r;
  if (round2_fast(x, r)) return r;
  return round2_double_slow(x);
}

// -1, 0 or 1 for i <=> d; 2 when d is NaN. Exact for every int64 and double.
int cmp_int_double(long long i, double d) noexcept;
}  // namespace detail

}  // namespace zorvex
