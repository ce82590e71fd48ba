#pragma once
// What a spinning waiter needs from the processor: a cheap clock that bounds
// its spin, and a hint that it only waits, which frees the core's shared
// resources and saves power while the awaited store is on its way. The pool's
// budgets are nanoseconds; each processor turns them into its own ticks.

#include <cstdint>

#if defined(__x86_64__)
#include <x86intrin.h>
#elif defined(__aarch64__)
#include <chrono>
#else
#error "spin waits are written for x86-64 and aarch64"
#endif

namespace zarn::pool::spin {

#if defined(__x86_64__)

// The time-stamp counter: constant-rate on every part the pool runs on, and
// read in tens of cycles instead of a clock call's hundred nanoseconds.
inline std::uint64_t now() noexcept { return __rdtsc(); }

inline void pause() noexcept { _mm_pause(); }

// The counter's rate differs between parts (about 2 to 4 GHz); the budgets
// only need their order of magnitude, so one nominal rate serves.
constexpr std::uint64_t ticks_of_ns(std::uint64_t ns) noexcept { return ns * 2; }

#elif defined(__aarch64__)

// The monotonic clock: the kernel's vDSO reads the generic timer for it, so
// it costs no system call.
inline std::uint64_t now() noexcept {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// `yield` retires at once on most cores, which would make the spin a tight
// loop of loads on the awaited line; `isb` holds the core for some tens of
// nanoseconds, as x86's pause does.
inline void pause() noexcept { asm volatile("isb" ::: "memory"); }

constexpr std::uint64_t ticks_of_ns(std::uint64_t ns) noexcept { return ns; }

#endif

}  // namespace zarn::pool::spin
