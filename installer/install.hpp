// What importing the module does to the host's web interface.
#pragma once

#include "common/pyref.hpp"

namespace installer {

// Binds code1..code4, base_path, file_path_html and file_path_js, then adds the four
// fragments to index.html and scripts.js. A step whose fragment the file already holds is
// skipped, so a host that imports the module in every new process gets each fragment once.
void install(PyObject* module);

}  // namespace installer
