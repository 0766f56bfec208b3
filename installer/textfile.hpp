// Whole-file text I/O through the interpreter's `open`. A file whose bytes are UTF-8 with a
// character beyond ASCII (a byte-order mark included) is read and written as UTF-8; any other file
// in the platform's default encoding, as a plain `open(path, "r")` / `open(path, "w")` gives it.
// Line ends are translated as text mode translates them, in both.
#pragma once

#include "common/pyref.hpp"

#include <cstdint>

namespace installer {

// How a file's text is stored. A byte-order mark stays the first character of the first line, so
// it is written back once, where it stood.
enum class Encoding : std::uint8_t { platform, utf8 };

struct Lines {
  py::Ref lines;
  Encoding encoding = Encoding::platform;
};

// The file's lines, each with its line end. A file in the platform's encoding gives
// `open(path, "r").readlines()`, the file closed again whatever happens; when that is a list it is
// the very one, as in Python: whoever made it may still change it, so check its size at every
// access.
Lines read_lines(PyObject* module, PyObject* path);

// `text` cut after each LF, as `readlines()` cuts what text mode read.
py::Ref split_lines(PyObject* text);

// The file's whole text, read as `read_lines` reads it.
py::Ref read_text(PyObject* module, PyObject* path);

// Replaces the file's content with the concatenation of `lines` (written in text mode, in
// `encoding`). The new content goes to a fresh file beside the target, which then takes the
// target's place. Where the system refuses that replace with a permission error (Windows, while
// another process holds the target open) the content is written into the target itself and read
// back; the copy beside it goes only once the target reads back equal, and any failure writes the
// original bytes back. On any failure (KeyboardInterrupt included) the target stays whole and the
// copy is removed, unless the original bytes could not be put back: then the copy keeps the new
// content. The target keeps its permission bits; a symbolic link stays a link to the rewritten file.
void rewrite(PyObject* module, PyObject* path, PyObject* lines, Encoding encoding);

}  // namespace installer
