#include "installer/install.hpp"

#include "installer/fragments.hpp"
#include "installer/lookup.hpp"
#include "installer/page_script.hpp"
#include "installer/step.hpp"

namespace installer {

namespace {

const Name kSys("sys"), kMeipass("_MEIPASS"), kFile("__file__"), kPath("path"), kDirname("dirname"),
    kAbspath("abspath"), kJoin("join");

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
  add_page_script(module, kPageSteps[1], kCallStep, kFunctionStep);
}

}  // namespace installer
