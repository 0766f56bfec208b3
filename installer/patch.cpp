// The five line-editing functions. The insert functions report every ordinary error on the
// console and return; the remove functions let every error reach the caller.
#include "installer/patch.hpp"

#include "common/args.hpp"
#include "installer/lookup.hpp"
#include "installer/textfile.hpp"

namespace installer {

namespace {

const Name kEndswith("endswith"), kRstrip("rstrip"), kCount("count");

void append(PyObject* list, PyObject* item) { py::check(PyList_Append(list, item)); }

// `lines[i]`, as the interpreter reads it. The list is the one `readlines()` returned, and every
// `in` test (a line's `__contains__`, an element's `__eq__`) or marker iteration may run code that
// changes it, so its size is looked at anew for each access, never kept.
py::Ref item_at(PyObject* lines, Py_ssize_t i) {
  if (i >= PyList_GET_SIZE(lines)) py::raise(PyExc_IndexError, "list index out of range");
  return py::Ref::borrow(PyList_GET_ITEM(lines, i));
}

// Counts `open_text` minus `close_text` per line and drops every block that starts at a marker.
void delete_blocks(PyObject* module, PyObject* file_path, PyObject* start_markers, const char* open_text,
                   const char* close_text) {
  Lines file = read_lines(module, file_path);
  PyObject* lines = file.lines.get();
  py::Ref new_lines = py::Ref::steal(PyList_New(0));
  py::Ref opening = py::str_from(open_text);
  py::Ref closing = py::str_from(close_text);
  bool in_block = false;
  long long open_tags = 0;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(lines); ++i) {
    py::Ref line = item_at(lines, i);
    py::Ref markers = py::Ref::steal(PyObject_GetIter(start_markers));
    for (;;) {
      py::Ref marker = py::Ref::steal_maybe(PyIter_Next(markers.get()));
      if (!marker) {
        if (PyErr_Occurred()) py::fail();
        break;
      }
      if (py::check(PySequence_Contains(line.get(), marker.get()))) {
        // A marker inside an open block starts the count again from this line.
        in_block = true;
        open_tags = 0;
        break;
      }
    }
    if (in_block) {
      const long long opened = PyLong_AsLongLong(call_method(line.get(), kCount, opening.get()).get());
      if (opened == -1 && PyErr_Occurred()) py::fail();
      const long long closed = PyLong_AsLongLong(call_method(line.get(), kCount, closing.get()).get());
      if (closed == -1 && PyErr_Occurred()) py::fail();
      open_tags += opened - closed;
      if (open_tags <= 0) in_block = false;
      continue;
    }
    append(new_lines.get(), line.get());
  }
  rewrite(module, file_path, new_lines.get(), file.encoding);
}

constexpr py::Params<3> kInsertParams[] = {
    {"add_code_after_line", {"file_path", "code_to_add", "target_line"}},
    {"add_code_after_two_lines", {"file_path", "code_to_add", "target_line"}},
    {"add_code_after_three_lines", {"file_path", "code_to_add", "target_line"}},
};

template <Placement P>
PyObject* insert_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return py::guard([&]() -> PyObject* {
    PyObject* a[3];
    kInsertParams[static_cast<int>(P)].bind(args, nargs, kwnames, a);
    insert_after_anchor(module, a[0], a[1], a[2], P);
    Py_RETURN_NONE;
  });
}

PyObject* delete_blocks_from_html_file(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr py::Params<2> params("delete_blocks_from_html_file", {"file_path", "start_markers"});
  return py::guard([&]() -> PyObject* {
    PyObject* a[2];
    params.bind(args, nargs, kwnames, a);
    delete_blocks(module, a[0], a[1], "<div", "</div>");
    Py_RETURN_NONE;
  });
}

PyObject* delete_blocks_from_js_file(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr py::Params<2> params("delete_blocks_from_js_file", {"file_path", "start_markers"});
  return py::guard([&]() -> PyObject* {
    PyObject* a[2];
    params.bind(args, nargs, kwnames, a);
    delete_blocks(module, a[0], a[1], "{", "}");
    Py_RETURN_NONE;
  });
}

constexpr const char kDeleteHtmlDoc[] =
    "\n"
    "    Removes all blocks of code in an HTML file starting with any marker in start_markers\n"
    "    until the corresponding closing tag.\n"
    "    \n"
    "    :param file_path: Path to the HTML file.\n"
    "    :param start_markers: List of start markers that signify the beginning of a block to remove.\n"
    "    ";

constexpr const char kDeleteJsDoc[] =
    "\n"
    "    Removes all blocks of code in a file starting with any marker in start_markers until the next closing "
    "brace.\n"
    "    \n"
    "    :param file_path: Path to the JavaScript file.\n"
    "    :param start_markers: List of start markers that signify the beginning of a block to remove.\n"
    "    ";

constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef methods[] = {
    {"add_code_after_line", py::method(insert_function<Placement::after_line>), kFast, nullptr},
    {"add_code_after_two_lines", py::method(insert_function<Placement::after_two_lines>), kFast, nullptr},
    {"add_code_after_three_lines", py::method(insert_function<Placement::after_three_lines>), kFast, nullptr},
    {"delete_blocks_from_html_file", py::method(delete_blocks_from_html_file), kFast, kDeleteHtmlDoc},
    {"delete_blocks_from_js_file", py::method(delete_blocks_from_js_file), kFast, kDeleteJsDoc},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

bool place(PyObject* lines, PyObject* new_lines, PyObject* code, PyObject* target, Placement placement) {
  py::Ref lf = py::str_from("\n");
  bool found = false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(lines); ++i) {
    py::Ref line = item_at(lines, i);
    append(new_lines, line.get());
    // The substring test comes first, so a target that is not a string fails on the first line.
    if (!py::check(PySequence_Contains(line.get(), target)) || found) continue;
    switch (placement) {
      case Placement::after_line:
        if (py::truth(call_method(line.get(), kEndswith, lf.get()).get())) {
          py::Ref stripped = call_method(line.get(), kRstrip, lf.get());
          py::check(PyList_SetItem(new_lines, PyList_GET_SIZE(new_lines) - 1, stripped.release()));
        }
        break;
      case Placement::after_two_lines:
        if (i + 1 < PyList_GET_SIZE(lines)) append(new_lines, item_at(lines, i + 1).get());
        break;
      case Placement::after_three_lines:
        // Only one following line is checked for; a missing second or third is an error.
        if (i + 1 < PyList_GET_SIZE(lines)) {
          for (Py_ssize_t k = 1; k <= 3; ++k) append(new_lines, item_at(lines, i + k).get());
        }
        break;
    }
    append(new_lines, code);
    found = true;
  }
  return found;
}

void report_error(PyObject* module) {
  if (!PyErr_ExceptionMatches(PyExc_Exception)) py::fail();
  py::Ref error = py::Ref::steal(PyErr_GetRaisedException());
  py::Ref text = py::Ref::steal(PyObject_Format(error.get(), nullptr));
  py::Ref line = py::Ref::steal(PyUnicode_FromFormat("An error occurred: %U", text.get()));
  print(module, line.get());
}

void report_not_found(PyObject* module, PyObject* target) {
  // Built with `+` as the interpreter would: a target that is not a string fails here too.
  py::Ref head = py::str_from("Target line '");
  py::Ref tail = py::str_from("' not found in file. Code not added.");
  py::Ref message = py::Ref::steal(PyNumber_Add(head.get(), target));
  message = py::Ref::steal(PyNumber_Add(message.get(), tail.get()));
  print(module, message.get());
}

void insert_after_anchor(PyObject* module, PyObject* file_path, PyObject* code, PyObject* target, Placement placement) {
  try {
    Lines file = read_lines(module, file_path);
    py::Ref new_lines = py::Ref::steal(PyList_New(0));
    if (!place(file.lines.get(), new_lines.get(), code, target, placement)) {
      report_not_found(module, target);
      return;
    }
    rewrite(module, file_path, new_lines.get(), file.encoding);
  } catch (const py::Error&) {
    report_error(module);
  }
}

PyMethodDef* patch_methods() noexcept { return methods; }

}  // namespace installer
