// Whole-file text I/O through the interpreter's `open`: the platform's default encoding and
// newline translation, as a plain `open(path, "r")` / `open(path, "w")` gives them.
#pragma once

#include "common/pyref.hpp"

namespace installer {

// `open(path, "r").readlines()` as a list, the file closed again whatever happens. When that is a
// list it is the very one, as in Python: whoever made it may still change it, so check its size
// at every access.
py::Ref read_lines(PyObject* module, PyObject* path);

// `open(path, "r").read()`, the file closed again whatever happens.
py::Ref read_text(PyObject* module, PyObject* path);

// Replaces the file's content with the concatenation of `lines` (written in text mode).
// The new content goes to a fresh file beside the target, which then takes the target's place.
// Where the system refuses that replace with a permission error (Windows, while another process
// holds the target open) the content is written into the target itself and read back; the copy
// beside it goes only once the target reads back equal, and any failure writes the original
// bytes back. On any failure (KeyboardInterrupt included) the target stays whole and the copy is
// removed, unless the original bytes could not be put back: then the copy keeps the new content.
// The target keeps its permission bits; a symbolic link stays a link to the rewritten file.
void rewrite(PyObject* module, PyObject* path, PyObject* lines);

}  // namespace installer
