#include "zorvex/evaluation/thread_stack.hpp"

#include <cstdint>
#include <limits>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif
#else
#include <pthread.h>
#endif

namespace zorvex::evaluation {
namespace {

// The lowest address of the calling thread's stack (it grows down on every target built here);
// 0 when unknown. Windows: the thread's reserve, whatever the executable's header or the thread's
// creator asked for. Linux: the thread's mapping, or for the main thread the one the stack
// rlimit allows.
std::uintptr_t find_stack_low() noexcept {
#if defined(_WIN32)
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  return static_cast<std::uintptr_t>(low);
#else
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void* base = nullptr;
  std::size_t size = 0;
  const int failed = pthread_attr_getstack(&attr, &base, &size);
  pthread_attr_destroy(&attr);
  return failed != 0 ? 0 : reinterpret_cast<std::uintptr_t>(base);
#endif
}

// Read once per thread: a thread's stack never moves, and on Linux the main thread's limits are
// read from /proc, which is too slow for every call.
thread_local std::uintptr_t stack_low = 1;  // 1: not read yet

}  // namespace

std::size_t stack_left() noexcept {
  if (stack_low == 1) stack_low = find_stack_low();
  // The frame address, not a local's: under the address sanitizer locals may live elsewhere.
#if defined(_MSC_VER) && !defined(__clang__)
  const auto here = reinterpret_cast<std::uintptr_t>(_AddressOfReturnAddress());
#else
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
#endif
  if (stack_low == 0) return std::numeric_limits<std::size_t>::max();
  return here > stack_low ? here - stack_low : 0;
}

}  // namespace zorvex::evaluation
