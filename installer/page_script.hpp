// The page script's two fragments, which go into scripts.js together or not at all.
#pragma once

#include "common/pyref.hpp"
#include "installer/step.hpp"

namespace installer {

// Steps 3 and 4 together: `call` (the call of toggleZorvexOptions) and `function` (its
// definition) go into scripts.js with one rewrite, and only where index.html holds the fragment
// of `settings_block`; otherwise scripts.js stays as it is, and one line says why. Where
// scripts.js cannot be read or written, both steps run as they always have and report why
// themselves.
void add_page_script(PyObject* module, const Step& settings_block, const Step& call, const Step& function);

}  // namespace installer
