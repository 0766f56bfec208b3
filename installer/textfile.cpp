#include "installer/textfile.hpp"

#include "common/with_file.hpp"
#include "installer/lookup.hpp"

#include <algorithm>
#include <utility>

namespace installer {

namespace {

const Name kOs("os"), kOpen("open"), kRead("read"), kReadlines("readlines"), kWrite("write"), kWritelines("writelines"),
    kPath("path"), kRealpath("realpath"), kFsdecode("fsdecode"), kStat("stat"), kFstat("fstat"), kSamestat("samestat"),
    kStMode("st_mode"), kAccess("access"), kWOk("W_OK"), kOsOpen("open"), kOsClose("close"), kRemove("remove"),
    kReplace("replace"), kChmod("chmod"), kUrandom("urandom"), kHex("hex"), kOWronly("O_WRONLY"), kOCreat("O_CREAT"),
    kOExcl("O_EXCL"), kOBinary("O_BINARY"), kEncoding("encoding");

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

// `open(path, how)`, then `body(file)` as a `with` block would run it.
template <class F>
py::Ref with_open(PyObject* module, PyObject* path, const char* how, F&& body) {
  py::Ref open = global(module, kOpen);
  py::Ref mode = py::str_from(how);
  py::Ref file = call(open.get(), path, mode.get());
  return py::with_file(file.get(), [&] { return body(file.get()); });
}

py::Ref read_with(PyObject* module, PyObject* path, const Name& how) {
  return with_open(module, path, "r", [&](PyObject* file) { return call_method(file, how); });
}

py::Ref read_bytes(PyObject* module, PyObject* path) {
  return with_open(module, path, "rb", [](PyObject* file) { return call_method(file, kRead); });
}

void write_bytes(PyObject* module, PyObject* path, PyObject* data) {
  with_open(module, path, "wb", [&](PyObject* file) { return call_method(file, kWrite, data); });
}

// Whether `path` still reads as `original`; a file that cannot be read is not taken for whole.
bool reads_as(PyObject* module, PyObject* path, PyObject* original) noexcept {
  try {
    return py::compare(read_bytes(module, path).get(), original, Py_EQ);
  } catch (const py::Error&) {
    PyErr_Clear();
    return false;
  }
}

// Writes the complete new content of `temp` into `target` itself and reads it back. On any
// failure a target that no longer reads as before (the write got under way) gets its original
// bytes back; should even that fail, `keep_temp` is set, so that the new content survives beside
// the half-written target. A target that could not be opened for writing at all (another process
// shares it for reading only) is whole, and nothing stays beside it.
void write_in_place(PyObject* module, PyObject* target, PyObject* temp, bool& keep_temp) {
  py::Ref original = read_bytes(module, target);
  py::Ref content = read_bytes(module, temp);
  try {
    keep_temp = true;
    write_bytes(module, target, content.get());
    py::Ref back = read_bytes(module, target);
    if (!py::compare(back.get(), content.get(), Py_EQ)) {
      PyErr_Format(PyExc_OSError, "%R did not read back as written", target);
      py::fail();
    }
  } catch (const py::Error&) {
    PyObject* pending = PyErr_GetRaisedException();
    if (reads_as(module, target, original.get())) {
      keep_temp = false;
    } else {
      try {
        write_bytes(module, target, original.get());
        keep_temp = !py::compare(read_bytes(module, target).get(), original.get(), Py_EQ);
      } catch (const py::Error&) {
        PyErr_Clear();  // the first error is the one to report; the new content stays in `temp`
      }
    }
    PyErr_SetRaisedException(pending);
    throw;
  }
  keep_temp = false;
}

py::Ref replace_all(PyObject* text, const char* old_text, const char* new_text) {
  py::Ref from = py::str_from(old_text);
  py::Ref to = py::str_from(new_text);
  return py::Ref::steal(PyUnicode_Replace(text, from.get(), to.get(), -1));
}

// The text of `data` when it is a bytes object holding UTF-8 with a character beyond ASCII, its
// line ends translated as text mode translates them (CR LF and a lone CR become LF); an empty Ref
// otherwise. ASCII alone is left to the platform's encoding: it reads the same there, and text that
// a caller adds to it is then written as it is today.
py::Ref utf8_text(PyObject* data) {
  if (!PyBytes_Check(data)) return {};  // a replaced `open` answered: its text mode decides
  const char* bytes = PyBytes_AS_STRING(data);
  const Py_ssize_t size = PyBytes_GET_SIZE(data);
  if (std::all_of(bytes, bytes + size, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return {};
  py::Ref text = py::Ref::steal_maybe(PyUnicode_DecodeUTF8(bytes, size, "strict"));
  if (!text) {
    if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) py::fail();
    PyErr_Clear();
    return {};
  }
  return replace_all(replace_all(text.get(), "\r\n", "\n").get(), "\r", "\n");
}

// `open(fd, "w")`, with `encoding="utf-8"` for a UTF-8 file.
py::Ref open_for_writing(PyObject* module, PyObject* fd, Encoding encoding) {
  py::Ref open = global(module, kOpen);
  py::Ref w = py::str_from("w");
  if (encoding == Encoding::platform) return call(open.get(), fd, w.get());
  py::Ref utf8 = py::str_from("utf-8");
  PyObject* argv[] = {nullptr, fd, w.get(), utf8.get()};
  py::Ref names = py::Ref::steal(PyTuple_Pack(1, kEncoding.get()));
  return py::Ref::steal(PyObject_Vectorcall(open.get(), argv + 1, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, names.get()));
}

}  // namespace

py::Ref split_lines(PyObject* text) {
  py::Ref lf = py::str_from("\n");
  py::Ref parts = py::Ref::steal(PyUnicode_Split(text, lf.get(), -1));
  const Py_ssize_t count = PyList_GET_SIZE(parts.get());
  py::Ref lines = py::Ref::steal(PyList_New(0));
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* part = PyList_GET_ITEM(parts.get(), i);
    if (i + 1 < count) {
      py::Ref line = py::Ref::steal(PyUnicode_Concat(part, lf.get()));
      py::check(PyList_Append(lines.get(), line.get()));
    } else if (PyUnicode_GET_LENGTH(part) > 0) {
      py::check(PyList_Append(lines.get(), part));
    }
  }
  return lines;
}

Lines read_lines(PyObject* module, PyObject* path) {
  py::Ref data = read_bytes(module, path);
  if (py::Ref text = utf8_text(data.get())) return {split_lines(text.get()), Encoding::utf8};
  py::Ref lines = read_with(module, path, kReadlines);
  if (!PyList_CheckExact(lines.get())) lines = py::Ref::steal(PySequence_List(lines.get()));
  return {std::move(lines), Encoding::platform};
}

py::Ref read_text(PyObject* module, PyObject* path) {
  py::Ref data = read_bytes(module, path);
  if (py::Ref text = utf8_text(data.get())) return text;
  return read_with(module, path, kRead);
}

void rewrite(PyObject* module, PyObject* path, PyObject* lines, Encoding encoding) {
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
  bool fd_owned = true;    // until a file object has taken it over
  bool keep_temp = false;  // the target may be half-written: the new content stays recoverable
  try {
    py::Ref file = open_for_writing(module, fd.get(), encoding);
    fd_owned = false;
    py::with_file(file.get(), [&] { return call_method(file.get(), kWritelines, lines); });
    call(os_attr(module, kChmod).get(), temp.get(), mode.get());
    py::Ref replaced = py::Ref::steal_maybe(
        PyObject_CallFunctionObjArgs(os_attr(module, kReplace).get(), temp.get(), target.get(), nullptr));
    if (replaced) return;
    if (!PyErr_ExceptionMatches(PyExc_PermissionError)) py::fail();
    // Windows refuses to replace a file that another process holds open (a web view, an editor,
    // a scanner), though it lets anyone who may write the file write into it: do that instead.
    PyErr_Clear();
    write_in_place(module, target.get(), temp.get(), keep_temp);
  } catch (const py::Error&) {
    // A failed open() may have closed the descriptor already (its file object took it over and
    // then could not be finished): closing that number again could close another file's.
    while_failing([&] {
      if (fd_owned && still_open_on(module, fd.get(), temp.get())) call(os_attr(module, kOsClose).get(), fd.get());
    });
    // Also when the close failed; kept when the target could not be made whole again.
    if (!keep_temp) while_failing([&] { call(os_attr(module, kRemove).get(), temp.get()); });
    throw;
  }
  // The target holds the new content and read back equal: the copy has done its job. Should it
  // not go, the rewrite still succeeded; a leftover copy of the same text harms nothing.
  py::Ref removed = py::Ref::steal_maybe(PyObject_CallOneArg(os_attr(module, kRemove).get(), temp.get()));
  if (!removed) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) py::fail();
    PyErr_Clear();
  }
}

}  // namespace installer
