#pragma once
// The arrival times of the server scenario, made before the clock starts.

#include <cstdint>
#include <span>

namespace zarn::latency {

// The most arrivals a Poisson process of `qps` per second can plausibly put
// in `duration_ns` (mean plus eight deviations), at most `cap`.
std::uint64_t schedule_capacity(double qps, std::int64_t duration_ns, std::uint64_t cap);

// Fills `arrivals` with the times of a Poisson process of `qps` per second
// (exponential gaps from a 64-bit Mersenne twister seeded with `seed`, by
// inverse transform, so a seed names one schedule),
// up to `duration_ns` or the span's end; returns how many were written.
std::uint64_t make_schedule(std::span<std::int64_t> arrivals, double qps, std::int64_t duration_ns, std::uint64_t seed);

}  // namespace zarn::latency
