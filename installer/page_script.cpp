#include "installer/page_script.hpp"

#include "installer/lookup.hpp"
#include "installer/patch.hpp"
#include "installer/textfile.hpp"

namespace installer {

namespace {

const Name kAccess("access"), kWOk("W_OK");

bool writable(PyObject* module, PyObject* path) {
  py::Ref w_ok = os_attr(module, kWOk);
  return py::truth(call(os_attr(module, kAccess).get(), path, w_ok.get()).get());
}

// "An error occurred: '<scripts.js>' left unchanged: <why>".
void report_unchanged(PyObject* module, PyObject* js, const py::Ref& why) {
  py::Ref line = py::Ref::steal(PyUnicode_FromFormat("An error occurred: %R left unchanged: %U", js, why.get()));
  print(module, line.get());
}

// Whether index.html holds the settings block; when it does not, says so as the reason why
// scripts.js stays as it is.
bool settings_block_in_page(PyObject* module, PyObject* js, const Step& settings_block) {
  py::Ref html = module_attr(module, settings_block.file);
  py::Ref code = module_attr(module, settings_block.code);
  py::Ref text;
  try {
    text = read_text(module, html.get());
  } catch (const py::Error&) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
    py::Ref error = py::Ref::steal(PyErr_GetRaisedException());
    report_unchanged(
        module, js,
        py::Ref::steal(PyUnicode_FromFormat("its page script needs the settings block, and %R could not be read (%S)",
                                            html.get(), error.get())));
    return false;
  }
  if (py::check(PySequence_Contains(text.get(), code.get())) == 1) return true;
  report_unchanged(module, js,
                   py::Ref::steal(PyUnicode_FromFormat(
                       "its page script needs the settings block, which %R does not hold", html.get())));
  return false;
}

// Places one page-script fragment into `lines`, as its insert function would into the file;
// returns the lines as reading the written file back gives them, or an empty Ref when the anchor
// is missing.
py::Ref place_step(PyObject* module, PyObject* lines, const Step& step) {
  py::Ref code = module_attr(module, step.code);
  py::Ref anchor = py::str_from(step.anchor);
  py::Ref new_lines = py::Ref::steal(PyList_New(0));
  if (!place(lines, new_lines.get(), code.get(), anchor.get(), step.placement)) return {};
  py::Ref empty = py::str_from("");
  py::Ref text = py::Ref::steal(PyUnicode_Join(empty.get(), new_lines.get()));
  return split_lines(text.get());
}

constexpr const char kFunctionMissing[] =
    "the function toggleZorvexOptions cannot go in (%S), and its call alone would stop the page's script";

}  // namespace

// The call of toggleZorvexOptions without its definition, or either without the settings block
// whose elements the function looks up, stops the page's own script at that line, and the host's
// set-up after it never runs.
void add_page_script(PyObject* module, const Step& settings_block, const Step& call_step, const Step& function_step) {
  py::Ref js = module_attr(module, call_step.file);
  Lines file;
  bool usable = false;
  try {
    usable = writable(module, js.get());
    if (usable) file = read_lines(module, js.get());
  } catch (const py::Error&) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
    PyErr_Clear();
    usable = false;
  }
  if (!usable) {
    run_step(module, call_step);
    run_step(module, function_step);
    return;
  }
  try {
    py::Ref empty = py::str_from("");
    py::Ref text = py::Ref::steal(PyUnicode_Join(empty.get(), file.lines.get()));
    py::Ref call_code = module_attr(module, call_step.code);
    py::Ref function_code = module_attr(module, function_step.code);
    const bool need_call = py::check(PySequence_Contains(text.get(), call_code.get())) == 0;
    const bool need_function = py::check(PySequence_Contains(text.get(), function_code.get())) == 0;
    if (!need_call && !need_function) return;
    if (!settings_block_in_page(module, js.get(), settings_block)) return;

    py::Ref lines = file.lines;
    bool call_placed = false;
    if (need_call) {
      if (py::Ref placed = place_step(module, lines.get(), call_step)) {
        lines = placed;
        call_placed = true;
      } else {
        py::Ref anchor = py::str_from(call_step.anchor);
        report_not_found(module, anchor.get());
      }
    }
    bool function_placed = false;
    if (need_function) {
      py::Ref anchor = py::str_from(function_step.anchor);
      py::Ref placed;
      try {
        placed = place_step(module, lines.get(), function_step);
      } catch (const py::Error&) {
        if (!call_placed || !PyErr_ExceptionMatches(PyExc_Exception)) throw;
        py::Ref error = py::Ref::steal(PyErr_GetRaisedException());
        report_unchanged(module, js.get(), py::Ref::steal(PyUnicode_FromFormat(kFunctionMissing, error.get())));
        return;
      }
      if (placed) {
        lines = placed;
        function_placed = true;
      } else if (call_placed) {
        py::Ref why = py::Ref::steal(PyUnicode_FromFormat("Target line '%U' not found in file", anchor.get()));
        report_unchanged(module, js.get(), py::Ref::steal(PyUnicode_FromFormat(kFunctionMissing, why.get())));
        return;
      } else {
        report_not_found(module, anchor.get());
      }
    }
    if (call_placed || function_placed) rewrite(module, js.get(), lines.get(), file.encoding);
  } catch (const py::Error&) {
    report_error(module);
  }
}

}  // namespace installer
