/*
 * Does arithmetic, rounding and comparison on Num values, natively where an int64 or double can
 * give the interpreter's answer and through Python objects otherwise. Values enter by Num::of or
 * Num::take, and the binary operators then look at both kinds: two ints are computed with an
 * overflow check, a pair with a float as doubles, and a pair with an Obj falls through to
 * via_protocol. An overflowing int pair takes the same exit, so 9223372036854775807 + 1 becomes an
 * Obj holding a Python int. That route runs interpreter code, so the GIL must be held and Python
 * exceptions can come out.
 */
#include "zorvex/num.hpp"

#include <climits>
#include <cmath>

namespace zorvex {

namespace {

// The built-in `round`, fetched once; it is never released (it lives as long as the process).
PyObject* builtin_round() {
  static PyObject* round = nullptr;
  if (round == nullptr) {
    py::Ref builtins = py::Ref::steal(PyImport_ImportModule("builtins"));
    round = py::check(PyObject_GetAttrString(builtins.get(), "round"));
  }
  return round;
}

bool add_overflows(long long a, long long b, long long& r) noexcept {
  // Tested before adding, because signed overflow is undefined in C++.
  if ((b > 0 && a > LLONG_MAX - b) || (b < 0 && a < LLONG_MIN - b)) return true;
  r = a + b;
  return false;
}

bool sub_overflows(long long a, long long b, long long& r) noexcept {
  // For b = LLONG_MIN the bound LLONG_MAX + b is -1, so 0 - b counts as overflow while -1 - b
  // still fits.
  if ((b < 0 && a > LLONG_MAX + b) || (b > 0 && a < LLONG_MIN + b)) return true;
  r = a - b;
  return false;
}

bool mul_overflows(long long a, long long b, long long& r) noexcept {
  if (a == 0 || b == 0) {
    r = 0;
    return false;
  }
  // Has to precede the division below, since LLONG_MIN / -1 would itself overflow.
  if ((a == -1 && b == LLONG_MIN) || (b == -1 && a == LLONG_MIN)) return true;
  // Unsigned multiplication may wrap, and dividing back exposes it: 2**62 * 4 gives p = 0, and 0 /
  // 4 is not 2**62.
  long long p = static_cast<long long>(static_cast<unsigned long long>(a) * static_cast<unsigned long long>(b));
  if (p / b != a) return true;
  r = p;
  return false;
}

double to_double(const Num& n) noexcept { return n.is_int() ? static_cast<double>(n.as_int()) : n.as_float(); }

using Protocol = PyObject* (*)(PyObject*, PyObject*);

Num via_protocol(Protocol op, const Num& a, const Num& b) {
  py::Ref x = a.object();
  py::Ref y = b.object();
  return Num::take(op(x.get(), y.get()));
}

}  // namespace

Num Num::of(PyObject* o) {
  if (PyLong_CheckExact(o)) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    // An int beyond int64 sets no exception here; it drops to the last line and is kept as an
    // object.
    if (overflow == 0) {
      if (v == -1 && PyErr_Occurred()) py::fail();
      return Num(v);
    }
  } else if (PyFloat_CheckExact(o)) {
    return Num(PyFloat_AS_DOUBLE(o));
  }
  return Num(py::Ref::borrow(o));
}

Num Num::take(PyObject* o) {
  py::Ref owned = py::Ref::steal(o);
  if (PyLong_CheckExact(o) || PyFloat_CheckExact(o)) return of(o);
  return Num(std::move(owned));
}

py::Ref Num::object() const {
  switch (kind_) {
    case Kind::Int:
      return py::long_from(i_);
    case Kind::Float:
      return py::float_from(d_);
    case Kind::Obj:
      break;
  }
  return o_;
}

Num add(const Num& a, const Num& b) {
  if (a.is_int() && b.is_int()) {
    long long r;
    if (!add_overflows(a.i_, b.i_, r)) return Num(r);
  } else if (a.kind_ != Num::Kind::Obj && b.kind_ != Num::Kind::Obj) {
    return Num(to_double(a) + to_double(b));
  }
  return via_protocol(PyNumber_Add, a, b);
}

Num iadd(const Num& a, const Num& b) {
  // Native values cannot change in place, so plain addition is the same; an Obj may be modified
  // itself and returned.
  if (a.kind_ != Num::Kind::Obj && b.kind_ != Num::Kind::Obj) return add(a, b);
  return via_protocol(PyNumber_InPlaceAdd, a, b);
}

Num sub(const Num& a, const Num& b) {
  if (a.is_int() && b.is_int()) {
    long long r;
    if (!sub_overflows(a.i_, b.i_, r)) return Num(r);
  } else if (a.kind_ != Num::Kind::Obj && b.kind_ != Num::Kind::Obj) {
    return Num(to_double(a) - to_double(b));
  }
  return via_protocol(PyNumber_Subtract, a, b);
}

Num mul(const Num& a, const Num& b) {
  if (a.is_int() && b.is_int()) {
    long long r;
    if (!mul_overflows(a.i_, b.i_, r)) return Num(r);
  } else if (a.kind_ != Num::Kind::Obj && b.kind_ != Num::Kind::Obj) {
    return Num(to_double(a) * to_double(b));
  }
  return via_protocol(PyNumber_Multiply, a, b);
}

namespace detail {

double round2_double_slow(double x) {
  py::Ref f = py::float_from(x);
  py::Ref two = py::long_from(2);
  PyObject* args[] = {f.get(), two.get()};
  py::Ref rounded = py::Ref::steal(PyObject_Vectorcall(builtin_round(), args, 2, nullptr));
  const double r = PyFloat_AsDouble(rounded.get());  // the round of a float is an exact float
  // -1.0 is also a valid result, so only a pending exception marks failure.
  if (r == -1.0 && PyErr_Occurred()) py::fail();
  return r;
}

int cmp_int_double(long long i, double d) noexcept {
  if (std::isnan(d)) return 2;
  constexpr long long exact = 1LL << 53;
  // Up to 2**53 the conversion to double is exact. Beyond it 2**53 + 1 would round to 2**53 and
  // seem equal to that double, so the code below compares as integers.
  if (i >= -exact && i <= exact) {
    const double di = static_cast<double>(i);
    return di < d ? -1 : (di > d ? 1 : 0);
  }
  // These range checks keep the later cast to long long defined.
  if (d >= 9223372036854775808.0) return -1;  // 2**63
  if (d < -9223372036854775808.0) return 1;
  const double fl = std::floor(d);
  const long long f = static_cast<long long>(fl);
  if (i < f) return -1;
  if (i > f) return 1;
  return d > fl ? -1 : 0;
}

}  // namespace detail

Num round2(const Num& x) {
  switch (x.kind_) {
    case Num::Kind::Int:
      return x;
    case Num::Kind::Float: {
      double r;
      if (detail::round2_fast(x.d_, r)) return Num(r);
      break;
    }
    case Num::Kind::Obj:
      break;
  }
  py::Ref o = x.object();
  py::Ref two = py::long_from(2);
  PyObject* args[] = {o.get(), two.get()};
  return Num::take(PyObject_Vectorcall(builtin_round(), args, 2, nullptr));
}

int compare(const Num& a, const Num& b, int op) {
  int c;  // -1, 0, 1, or 2 for unordered
  if (a.is_int() && b.is_int()) {
    c = a.i_ < b.i_ ? -1 : (a.i_ > b.i_ ? 1 : 0);
  } else if (a.is_float() && b.is_float()) {
    c = std::isnan(a.d_) || std::isnan(b.d_) ? 2 : (a.d_ < b.d_ ? -1 : (a.d_ > b.d_ ? 1 : 0));
  } else if (a.is_int() && b.is_float()) {
    c = detail::cmp_int_double(a.i_, b.d_);
  } else if (a.is_float() && b.is_int()) {
    c = detail::cmp_int_double(b.i_, a.d_);
    // The operands were swapped for the call, so the sign flips back; 2 must stay as it is.
    if (c != 2) c = -c;
  } else {
    py::Ref x = a.object();
    py::Ref y = b.object();
    return py::compare(x.get(), y.get(), op) ? 1 : 0;
  }
  // NaN is unequal to everything, so of the six operators only != holds.
  if (c == 2) return op == Py_NE ? 1 : 0;
  switch (op) {
    case Py_LT:
      return c < 0;
    case Py_LE:
      return c <= 0;
    case Py_EQ:
      return c == 0;
    case Py_NE:
      return c != 0;
    case Py_GT:
      return c > 0;
    default:
      return c >= 0;
  }
}

}  // namespace zorvex
