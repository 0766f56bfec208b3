#include "installer/textfile.hpp"

#include "common/with_file.hpp"
#include "installer/lookup.hpp"

#include <utility>

namespace installer {

namespace {

const Name kOs("os"), kOpen("open"), kRead("read"), kReadlines("readlines"), kWritelines("writelines"), kPath("path"),
    kRealpath("realpath"), kFsdecode("fsdecode"), kStat("stat"), kFstat("fstat"), kSamestat("samestat"),
    kStMode("st_mode"), kAccess("access"), kWOk("W_OK"), kOsOpen("open"), kOsClose("close"), kRemove("remove"),
    kReplace("replace"), kChmod("chmod"), kUrandom("urandom"), kHex("hex"), kOWronly("O_WRONLY"), kOCreat("O_CREAT"),
    kOExcl("O_EXCL"), kOBinary("O_BINARY");

// Runs `cleanup` while an exception is pending and puts that exception back afterwards; a
// failure of the cleanup itself is dropped, the first error is the one that matters.
template <class F>
void while_failing(F&& cleanup) noexcept {
  PyObject* pending = PyErr_GetRaisedException();
  try {
    cleanup();
  } catch (...) {
    PyErr_Clear();
  }
  PyErr_SetRaisedException(pending);
}

// os.path.samestat(os.fstat(fd), os.stat(path)): `fd` is still open on `path`.
bool still_open_on(PyObject* module, PyObject* fd, PyObject* path) {
  py::Ref fd_stat = py::Ref::steal_maybe(PyObject_CallOneArg(os_attr(module, kFstat).get(), fd));
  if (!fd_stat) {
    PyErr_Clear();  // closed already
    return false;
  }
  py::Ref path_stat = call(os_attr(module, kStat).get(), path);
  py::Ref samestat = attr(os_attr(module, kPath).get(), kSamestat);
  return py::truth(call(samestat.get(), fd_stat.get(), path_stat.get()).get());
}

py::Ref read_with(PyObject* module, PyObject* path, const Name& how) {
  py::Ref open = global(module, kOpen);
  py::Ref mode = py::str_from("r");
  py::Ref file = call(open.get(), path, mode.get());
  return py::with_file(file.get(), [&] { return call_method(file.get(), how); });
}

// The folder's fresh file for the new content: `<target>.<random>.tmp`, created exclusively,
// so neither a leftover nor a concurrent writer is ever overwritten. Returns (name, descriptor).
std::pair<py::Ref, py::Ref> create_beside(PyObject* module, PyObject* target) {
  py::Ref os = global(module, kOs);
  // O_BINARY exists only where text mode is a property of the descriptor (Windows); the text
  // layer does the newline translation itself, so the descriptor itself must stay binary.
  auto flag = [&](const Name& name, bool optional) -> long {
    PyObject* value = PyObject_GetAttr(os.get(), name.get());
    if (value == nullptr) {
      if (!optional || !PyErr_ExceptionMatches(PyExc_AttributeError)) py::fail();
      PyErr_Clear();
      return 0;
    }
    const long v = PyLong_AsLong(value);
    Py_DECREF(value);
    if (v == -1 && PyErr_Occurred()) py::fail();
    return v;
  };
  py::Ref flags =
      py::long_from(flag(kOWronly, false) | flag(kOCreat, false) | flag(kOExcl, false) | flag(kOBinary, true));
  py::Ref perm = py::long_from(0600);
  py::Ref six = py::long_from(6);
  for (int attempt = 0;; ++attempt) {
    py::Ref random = call_method(call(attr(os.get(), kUrandom).get(), six.get()).get(), kHex);
    // %S: `os` may be replaced in the namespace, so hex() may give something other than a str.
    py::Ref name = py::Ref::steal(PyUnicode_FromFormat("%U.%S.tmp", target, random.get()));
    PyObject* fd =
        PyObject_CallFunctionObjArgs(attr(os.get(), kOsOpen).get(), name.get(), flags.get(), perm.get(), nullptr);
    if (fd != nullptr) return {std::move(name), py::Ref::steal(fd)};
    if (attempt >= 100 || !PyErr_ExceptionMatches(PyExc_FileExistsError)) py::fail();
    PyErr_Clear();
  }
}

}  // namespace

py::Ref read_lines(PyObject* module, PyObject* path) {
  py::Ref lines = read_with(module, path, kReadlines);
  if (PyList_CheckExact(lines.get())) return lines;
  return py::Ref::steal(PySequence_List(lines.get()));
}

py::Ref read_text(PyObject* module, PyObject* path) { return read_with(module, path, kRead); }

void rewrite(PyObject* module, PyObject* path, PyObject* lines) {
  // Through a link the file it points to is rewritten, as writing in place would do.
  py::Ref os_path = os_attr(module, kPath);
  py::Ref real = call(attr(os_path.get(), kRealpath).get(), path);
  py::Ref target = call(os_attr(module, kFsdecode).get(), real.get());
  if (!PyUnicode_Check(target.get())) py::raise(PyExc_TypeError, "os.fsdecode() did not return a string");

  py::Ref st = call(os_attr(module, kStat).get(), target.get());
  py::Ref st_mode = attr(st.get(), kStMode);
  py::Ref mask = py::long_from(07777);
  py::Ref mode = py::Ref::steal(PyNumber_And(st_mode.get(), mask.get()));

  // Writing in place fails on a file that may not be written; replacing it must fail the same way.
  py::Ref w_ok = os_attr(module, kWOk);
  if (!py::truth(call(os_attr(module, kAccess).get(), target.get(), w_ok.get()).get())) {
    PyObject* err = PyObject_CallFunction(PyExc_PermissionError, "isO", 13, "Permission denied", target.get());
    if (err != nullptr) {
      PyErr_SetObject(PyExc_PermissionError, err);
      Py_DECREF(err);
    }
    py::fail();
  }

  auto [temp, fd] = create_beside(module, target.get());
  bool fd_owned = true;  // until a file object has taken it over
  try {
    py::Ref open = global(module, kOpen);
    py::Ref w = py::str_from("w");
    py::Ref file = call(open.get(), fd.get(), w.get());
    fd_owned = false;
    py::with_file(file.get(), [&] { return call_method(file.get(), kWritelines, lines); });
    call(os_attr(module, kChmod).get(), temp.get(), mode.get());
    call(os_attr(module, kReplace).get(), temp.get(), target.get());
  } catch (const py::Error&) {
    // A failed open() may have closed the descriptor already (its file object took it over and
    // then could not be finished): closing that number again could close another file's.
    while_failing([&] {
      if (fd_owned && still_open_on(module, fd.get(), temp.get())) call(os_attr(module, kOsClose).get(), fd.get());
    });
    while_failing([&] { call(os_attr(module, kRemove).get(), temp.get()); });  // also when the close failed
    throw;
  }
}

}  // namespace installer
