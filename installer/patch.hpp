// The five line-editing functions the module publishes.
#pragma once

#include "common/pyref.hpp"

#include <cstdint>

namespace installer {

// Where an insert function places its fragment: right after the anchor line (which loses its
// line end), or after the one or three lines that follow it (which then stand twice).
enum class Placement : std::uint8_t { after_line, after_two_lines, after_three_lines };

// One pass over `lines` (`for i, line in enumerate(lines)`), appending to `new_lines` what the
// insert function with `placement` writes; true when the fragment was placed.
bool place(PyObject* lines, PyObject* new_lines, PyObject* code, PyObject* target, Placement placement);

// "An error occurred: <error>" for the pending error when it is an ordinary one; anything else
// (KeyboardInterrupt, SystemExit) goes on to the caller.
void report_error(PyObject* module);

// "Target line '<target>' not found in file. Code not added."
void report_not_found(PyObject* module, PyObject* target);

// Inserts `code` once after the first line containing `target`. Prints the not-found line, or
// "An error occurred: ..." for any ordinary error; raises nothing else.
void insert_after_anchor(PyObject* module, PyObject* file_path, PyObject* code, PyObject* target, Placement placement);

// The method table: the five functions with their parameters and documentation texts.
PyMethodDef* patch_methods() noexcept;

}  // namespace installer
