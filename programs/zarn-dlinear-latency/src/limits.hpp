#pragma once
// The bounds every run stays within, which the options are checked against
// before anything is allocated.

#include <cstdint>

namespace zarn::latency {

// Released, untaken queries beyond this many end a run as overloaded: far
// more than any burst of a rate the servers keep up with, and drained in a
// fraction of a second once the issuing stops.
inline constexpr std::uint64_t QUEUE_LIMIT = 65'536;
// A server never finds more than this many queued, so a larger batch (or
// query) could never fill.
inline constexpr std::uint64_t MOST_WINDOWS_AT_ONCE = QUEUE_LIMIT + 1;
// Times are signed 64-bit nanoseconds from the run's start; durations and
// waits stay far enough below their end that sums of them cannot overflow.
inline constexpr std::int64_t MOST_CLOCK_NS = std::int64_t{1} << 61;
// A closed-loop run records at most this many windows a second of its
// duration; one window takes several microseconds on any processor.
inline constexpr double MOST_WINDOWS_PER_SECOND = 200'000.0;
// Window numbers are kept in 31 bits; the top bit marks a window's first use.
inline constexpr std::uint64_t MOST_WINDOWS = std::uint64_t{1} << 31;

}  // namespace zarn::latency
