// How much of the calling thread's own stack is left, read from the thread's stack limits (not from
// the interpreter's recursion count, whose budget is compiled into the interpreter and knows
// nothing of the stack the thread was given).
#pragma once

#include <cstddef>

namespace zorvex::evaluation {

// Bytes between the caller's frame and the lowest usable address of the calling thread's stack;
// SIZE_MAX when the platform does not say where the stack ends.
std::size_t stack_left() noexcept;

}  // namespace zorvex::evaluation
