#include "installer/install.hpp"

#include "installer/fragments.hpp"
#include "installer/lookup.hpp"
#include "installer/patch.hpp"
#include "installer/textfile.hpp"

namespace installer {

namespace {

const Name kSys("sys"), kMeipass("_MEIPASS"), kFile("__file__"), kPath("path"), kDirname("dirname"),
    kAbspath("abspath"), kJoin("join"), kAccess("access"), kWOk("W_OK");

struct Step {
  const char* file;  // the module attribute holding the file's path
  const char* code;  // the module attribute holding the fragment
  const char* anchor;
  Placement placement;
};

// The page (index.html): the menu entry, then the settings block.
constexpr Step kPageSteps[] = {
    {"file_path_html", "code1", "<option value=\"Silver Lattice\">Silver Lattice</option> ", Placement::after_line},
    {"file_path_html", "code2",
     "                                        <input type=\"number\" id=\"pinYourFavoriteNumber_center_input\" "
     "name=\"pinYourFavoriteNumber_center\" placeholder=\"Your favorite number\" min=\"1\" max=\"36\">",
     Placement::after_two_lines},
};

// The page script (scripts.js): the call of toggleZorvexOptions, then its definition.
constexpr Step kCallStep = {"file_path_js", "code3", "toggleQuadrantsOptions();", Placement::after_line};
constexpr Step kFunctionStep = {"file_path_js", "code4", "pinFavoriteNumberInput.value = \"\";",
                                Placement::after_three_lines};

// The folder of the host's interface files: where a frozen bundle unpacked itself, else the
// folder of this module's file.
py::Ref base_path(PyObject* module) {
  py::Ref os_path = os_attr(module, kPath);
  py::Ref file = attr(module, kFile);
  py::Ref absolute = call(attr(os_path.get(), kAbspath).get(), file.get());
  py::Ref folder = call(attr(os_path.get(), kDirname).get(), absolute.get());
  py::Ref sys = global(module, kSys);
  PyObject* bundle = PyObject_GetAttr(sys.get(), kMeipass.get());
  if (bundle != nullptr) return py::Ref::steal(bundle);
  // As hasattr() has it: only a missing attribute means "not frozen".
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) py::fail();
  PyErr_Clear();
  return folder;
}

// True when the file, as text mode reads it, already holds `code`. A file that can't be read
// is not skipped: the insert function then reports why.
bool already_there(PyObject* module, PyObject* path, PyObject* code) {
  py::Ref text;
  try {
    text = read_text(module, path);
  } catch (const py::Error&) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
    PyErr_Clear();
    return false;
  }
  return py::check(PySequence_Contains(text.get(), code)) == 1;
}

py::Ref module_attr(PyObject* module, const char* name) { return py::Ref::steal(PyObject_GetAttrString(module, name)); }

// One step as the host's page has always had it: skipped when its fragment is there, else the
// insert function, which reports its own failure.
void run_step(PyObject* module, const Step& step) {
  py::Ref path = module_attr(module, step.file);
  py::Ref code = module_attr(module, step.code);
  if (already_there(module, path.get(), code.get())) return;
  py::Ref anchor = py::str_from(step.anchor);
  insert_after_anchor(module, path.get(), code.get(), anchor.get(), step.placement);
}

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
bool settings_block_in_page(PyObject* module, PyObject* js) {
  py::Ref html = module_attr(module, kPageSteps[1].file);
  py::Ref code = module_attr(module, kPageSteps[1].code);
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

// Steps 3 and 4 together. The call of toggleZorvexOptions without its definition, or either
// without the settings block whose elements the function looks up, stops the page's own script
// at that line, and the host's set-up after it never runs: so both go in with one rewrite, and
// only where index.html holds the settings block. Where scripts.js cannot be read or written,
// the two steps run as they always have and report why themselves.
void add_page_script(PyObject* module) {
  py::Ref js = module_attr(module, kCallStep.file);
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
    run_step(module, kCallStep);
    run_step(module, kFunctionStep);
    return;
  }
  try {
    py::Ref empty = py::str_from("");
    py::Ref text = py::Ref::steal(PyUnicode_Join(empty.get(), file.lines.get()));
    py::Ref call_code = module_attr(module, kCallStep.code);
    py::Ref function_code = module_attr(module, kFunctionStep.code);
    const bool need_call = py::check(PySequence_Contains(text.get(), call_code.get())) == 0;
    const bool need_function = py::check(PySequence_Contains(text.get(), function_code.get())) == 0;
    if (!need_call && !need_function) return;
    if (!settings_block_in_page(module, js.get())) return;

    py::Ref lines = file.lines;
    bool call_placed = false;
    if (need_call) {
      if (py::Ref placed = place_step(module, lines.get(), kCallStep)) {
        lines = placed;
        call_placed = true;
      } else {
        py::Ref anchor = py::str_from(kCallStep.anchor);
        report_not_found(module, anchor.get());
      }
    }
    bool function_placed = false;
    if (need_function) {
      py::Ref anchor = py::str_from(kFunctionStep.anchor);
      py::Ref placed;
      try {
        placed = place_step(module, lines.get(), kFunctionStep);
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

}  // namespace

void install(PyObject* module) {
  py::check(PyModule_AddStringConstant(module, "code1", kCode1));
  py::check(PyModule_AddStringConstant(module, "code2", kCode2));
  py::check(PyModule_AddStringConstant(module, "code3", kCode3));
  py::check(PyModule_AddStringConstant(module, "code4", kCode4));

  py::Ref base = base_path(module);
  py::check(PyModule_AddObjectRef(module, "base_path", base.get()));
  py::Ref join = attr(os_attr(module, kPath).get(), kJoin);
  py::Ref html_name = py::str_from("index.html");
  py::Ref js_name = py::str_from("scripts.js");
  py::Ref html = call(join.get(), base.get(), html_name.get());
  py::check(PyModule_AddObjectRef(module, "file_path_html", html.get()));
  py::Ref js = call(join.get(), base.get(), js_name.get());
  py::check(PyModule_AddObjectRef(module, "file_path_js", js.get()));

  // Each step reads its file afresh, so it sees what the step before it left there.
  for (const Step& step : kPageSteps) run_step(module, step);
  add_page_script(module);
}

}  // namespace installer
