// zorvex_num_probe: a test-only module that exposes the number core to the differential check
// against the interpreter (tests/test_num_core.py, scripts/check_num_core.py). It is built only
// with the CMake option ZORVEX_NUM_PROBE and never installed, so it never ships.
//
// The *_check functions walk whole arrays of inputs in C++, the interpreter's own operations on
// the same values as the oracle, and hand back how many were checked and the first mismatches;
// the single-value functions let a test hold the core against any interpreter object.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/args.hpp"
#include "common/pyref.hpp"
#include "zorvex/num.hpp"

namespace {

using zorvex::Num;

constexpr Py_ssize_t kMismatchesKept = 20;
constexpr Py_ssize_t kSignalEvery = 1 << 16;

// A read-only view of a contiguous buffer of `T`.
template <class T>
class View {
 public:
  View(PyObject* o, const char* what) {
    py::check(PyObject_GetBuffer(o, &buffer_, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT));
    if (buffer_.itemsize != static_cast<Py_ssize_t>(sizeof(T))) {
      PyBuffer_Release(&buffer_);
      PyErr_Format(PyExc_TypeError, "%s: expected items of %zu bytes", what, sizeof(T));
      py::fail();
    }
  }
  View(const View&) = delete;
  View& operator=(const View&) = delete;
  ~View() { PyBuffer_Release(&buffer_); }
  Py_ssize_t size() const { return buffer_.len / buffer_.itemsize; }
  T operator[](Py_ssize_t i) const {
    T v;
    std::memcpy(&v, static_cast<const char*>(buffer_.buf) + i * buffer_.itemsize, sizeof(T));
    return v;
  }

 private:
  Py_buffer buffer_{};
};

// Collects the first mismatches as tuples (what, inputs..., core, interpreter).
class Mismatches {
 public:
  Mismatches() : list_(py::Ref::steal(PyList_New(0))) {}
  template <class... A>
  void add(A... items) {
    ++count_;
    if (PyList_GET_SIZE(list_.get()) >= kMismatchesKept) return;
    py::Ref row = py::Ref::steal(PyTuple_Pack(sizeof...(A), items...));
    py::check(PyList_Append(list_.get(), row.get()));
  }
  PyObject* result(Py_ssize_t checked) { return Py_BuildValue("nnO", checked, count_, list_.get()); }

 private:
  py::Ref list_;
  Py_ssize_t count_ = 0;
};

void pace(Py_ssize_t i) {
  if ((i % kSignalEvery) == 0) py::check(PyErr_CheckSignals());
}

bool same_double(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  std::uint64_t x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y;
}

// The interpreter's result and the core's agree in type and value (floats bit for bit).
bool same_object(PyObject* core, PyObject* interpreter) {
  if (Py_TYPE(core) != Py_TYPE(interpreter)) return false;
  if (PyFloat_CheckExact(core)) return same_double(PyFloat_AS_DOUBLE(core), PyFloat_AS_DOUBLE(interpreter));
  return py::check(PyObject_RichCompareBool(core, interpreter, Py_EQ)) == 1;
}

PyObject* builtin_round() {
  static PyObject* round = nullptr;
  if (round == nullptr) {
    py::Ref builtins = py::Ref::steal(PyImport_ImportModule("builtins"));
    round = py::check(PyObject_GetAttrString(builtins.get(), "round"));
  }
  return round;
}

py::Ref interpreter_round2(PyObject* x) {
  py::Ref two = py::long_from(2);
  PyObject* args[] = {x, two.get()};
  return py::Ref::steal(PyObject_Vectorcall(builtin_round(), args, 2, nullptr));
}

// round_check(doubles) -> (checked, mismatched, first mismatches)
PyObject* round_check(PyObject*, PyObject* doubles) {
  return py::guard([&]() -> PyObject* {
    View<double> xs(doubles, "round_check");
    Mismatches bad;
    for (Py_ssize_t i = 0; i < xs.size(); ++i) {
      pace(i);
      const double x = xs[i];
      py::Ref xo = py::float_from(x);
      py::Ref expected = interpreter_round2(xo.get());
      py::Ref core = zorvex::round2(Num::real(x)).object();
      if (!same_object(core.get(), expected.get()))
        bad.add(py::str_from("round").get(), xo.get(), core.get(), expected.get());
    }
    return bad.result(xs.size());
  });
}

constexpr int kOps[] = {Py_LT, Py_LE, Py_EQ, Py_NE, Py_GT, Py_GE};
constexpr const char* kOpNames[] = {"<", "<=", "==", "!=", ">", ">="};

// compare_check(ints, doubles) -> (checked, mismatched, first mismatches): every comparison of
// ints[k] with doubles[k], both ways round.
PyObject* compare_check(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return py::guard([&]() -> PyObject* {
    if (nargs != 2) py::raise(PyExc_TypeError, "compare_check(ints, doubles)");
    View<long long> is(args[0], "compare_check ints");
    View<double> ds(args[1], "compare_check doubles");
    if (is.size() != ds.size()) py::raise(PyExc_ValueError, "compare_check: arrays of different lengths");
    Mismatches bad;
    Py_ssize_t checked = 0;
    for (Py_ssize_t k = 0; k < is.size(); ++k) {
      pace(k);
      const Num i = Num::integer(is[k]), d = Num::real(ds[k]);
      py::Ref io = i.object(), dobj = d.object();
      for (int o = 0; o < 6; ++o) {
        for (int flip = 0; flip < 2; ++flip) {
          const Num& a = flip ? d : i;
          const Num& b = flip ? i : d;
          PyObject* ao = flip ? dobj.get() : io.get();
          PyObject* bo = flip ? io.get() : dobj.get();
          const bool core = zorvex::compare(a, b, kOps[o]) != 0;
          const bool expected = py::compare(ao, bo, kOps[o]);
          ++checked;
          if (core != expected) {
            bad.add(py::str_from(kOpNames[o]).get(), ao, bo, core ? Py_True : Py_False, expected ? Py_True : Py_False);
          }
        }
      }
    }
    return bad.result(checked);
  });
}

using CoreOp = Num (*)(const Num&, const Num&);
using InterpreterOp = PyObject* (*)(PyObject*, PyObject*);
struct Op {
  const char* name;
  CoreOp core;
  InterpreterOp interpreter;
};
const Op kArith[] = {{"+", zorvex::add, PyNumber_Add},
                     {"+=", zorvex::iadd, PyNumber_InPlaceAdd},
                     {"-", zorvex::sub, PyNumber_Subtract},
                     {"*", zorvex::mul, PyNumber_Multiply}};

void check_arith(const Num& a, const Num& b, Mismatches& bad, Py_ssize_t& checked) {
  py::Ref ao = a.object(), bo = b.object();
  for (const Op& op : kArith) {
    py::Ref core = op.core(a, b).object();
    py::Ref expected = py::Ref::steal(op.interpreter(ao.get(), bo.get()));
    ++checked;
    if (!same_object(core.get(), expected.get())) {
      bad.add(py::str_from(op.name).get(), ao.get(), bo.get(), core.get(), expected.get());
    }
  }
}

// arith_check(ints_a, ints_b, doubles) -> (checked, mismatched, first mismatches): +, +=, - and *
// of a[k] and b[k] (checked int64, with the fallback past it), of a[k] with d[k] both ways round,
// of d[k] with d[k+1], and round(a[k], 2).
PyObject* arith_check(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return py::guard([&]() -> PyObject* {
    if (nargs != 3) py::raise(PyExc_TypeError, "arith_check(ints_a, ints_b, doubles)");
    View<long long> as(args[0], "arith_check ints_a");
    View<long long> bs(args[1], "arith_check ints_b");
    View<double> ds(args[2], "arith_check doubles");
    if (as.size() != bs.size() || as.size() != ds.size()) {
      py::raise(PyExc_ValueError, "arith_check: arrays of different lengths");
    }
    Mismatches bad;
    Py_ssize_t checked = 0;
    for (Py_ssize_t k = 0; k < as.size(); ++k) {
      pace(k);
      const Num a = Num::integer(as[k]), b = Num::integer(bs[k]), d = Num::real(ds[k]);
      const Num e = Num::real(ds[(k + 1) % ds.size()]);
      check_arith(a, b, bad, checked);
      check_arith(a, d, bad, checked);
      check_arith(d, a, bad, checked);
      check_arith(d, e, bad, checked);
      py::Ref ao = a.object();
      py::Ref core = zorvex::round2(a).object();
      py::Ref expected = interpreter_round2(ao.get());
      ++checked;
      if (!same_object(core.get(), expected.get()))
        bad.add(py::str_from("round").get(), ao.get(), core.get(), expected.get());
    }
    return bad.result(checked);
  });
}

// The core on any interpreter objects, for single cases: add(a, b), ..., round2(x), compare(a, b, op).
template <CoreOp F>
PyObject* binary(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return py::guard([&]() -> PyObject* {
    if (nargs != 2) py::raise(PyExc_TypeError, "expected two arguments");
    return F(Num::of(args[0]), Num::of(args[1])).object().release();
  });
}

PyObject* round2(PyObject*, PyObject* x) {
  return py::guard([&] { return zorvex::round2(Num::of(x)).object(); });
}

PyObject* compare(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return py::guard([&]() -> PyObject* {
    if (nargs != 3) py::raise(PyExc_TypeError, "compare(a, b, op)");
    const long op = PyLong_AsLong(args[2]);
    if (op == -1 && PyErr_Occurred()) py::fail();
    if (op < Py_LT || op > Py_GE) py::raise(PyExc_ValueError, "op must be 0..5 (Py_LT..Py_GE)");
    return PyBool_FromLong(zorvex::compare(Num::of(args[0]), Num::of(args[1]), static_cast<int>(op)));
  });
}

// Which way the core holds a value: "int", "float" (native) or "object" (the number protocol).
PyObject* kind(PyObject*, PyObject* x) {
  return py::guard([&] {
    switch (Num::of(x).kind()) {
      case Num::Kind::Int:
        return py::str_from("int");
      case Num::Kind::Float:
        return py::str_from("float");
      case Num::Kind::Obj:
        break;
    }
    return py::str_from("object");
  });
}

PyMethodDef methods[] = {
    {"round_check", round_check, METH_O, nullptr},
    {"compare_check", py::method(compare_check), METH_FASTCALL, nullptr},
    {"arith_check", py::method(arith_check), METH_FASTCALL, nullptr},
    {"add", py::method(binary<zorvex::add>), METH_FASTCALL, nullptr},
    {"iadd", py::method(binary<zorvex::iadd>), METH_FASTCALL, nullptr},
    {"sub", py::method(binary<zorvex::sub>), METH_FASTCALL, nullptr},
    {"mul", py::method(binary<zorvex::mul>), METH_FASTCALL, nullptr},
    {"round2", round2, METH_O, nullptr},
    {"compare", py::method(compare), METH_FASTCALL, nullptr},
    {"kind", kind, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef_Slot slots[] = {
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
    {0, nullptr},
};

PyModuleDef module_def = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "zorvex_num_probe",
    .m_doc = "Test only: the number core of Zorvex, for the differential check against the interpreter.",
    .m_size = 0,
    .m_methods = methods,
    .m_slots = slots,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_zorvex_num_probe(void) { return PyModuleDef_Init(&module_def); }
