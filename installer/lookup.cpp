#include "installer/lookup.hpp"

namespace installer {

namespace {

const Name kOs("os"), kPrint("print"), kSys("sys"), kStdout("stdout"), kEncoding("encoding");

// Standard output's encoding, or ASCII where it names none that can be used.
py::Ref output_encoding(PyObject* module) {
  try {
    py::Ref stdout_stream = py::global_attr(module, kSys, kStdout);
    py::Ref encoding = attr(stdout_stream.get(), kEncoding);
    if (PyUnicode_Check(encoding.get()) && PyCodec_KnownEncoding(PyUnicode_AsUTF8(encoding.get())) == 1) {
      return encoding;
    }
  } catch (const py::Error&) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
  }
  PyErr_Clear();  // also the failure of PyUnicode_AsUTF8 (a name with a lone surrogate)
  return py::str_from("ascii");
}

// `text` with each character that standard output cannot encode written as its backslash escape.
py::Ref escaped(PyObject* module, PyObject* text) {
  py::Ref encoding = output_encoding(module);
  const char* name = PyUnicode_AsUTF8(encoding.get());
  if (name == nullptr) py::fail();
  py::Ref bytes = py::Ref::steal(PyUnicode_AsEncodedString(text, name, "backslashreplace"));
  return py::Ref::steal(PyUnicode_FromEncodedObject(bytes.get(), name, "strict"));
}

}  // namespace

py::Ref os_attr(PyObject* module, const Name& name) { return py::global_attr(module, kOs, name); }

void print(PyObject* module, PyObject* text) {
  py::Ref print_fn = global(module, kPrint);
  py::Ref done = py::Ref::steal_maybe(PyObject_CallOneArg(print_fn.get(), text));
  if (done) return;
  // A path with letters outside the console's code page must not make the report itself fail.
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError) || !PyUnicode_Check(text)) py::fail();
  PyErr_Clear();
  py::Ref line = escaped(module, text);
  call(print_fn.get(), line.get());
}

}  // namespace installer
