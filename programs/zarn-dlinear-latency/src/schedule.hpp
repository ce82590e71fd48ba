#pragma once
// The arrival times of the server scenario, made before the clock starts.

#include <cstdint>
#include <span>

#include "latency_options.hpp"

namespace zarn::latency {

// The most arrivals a Poisson process of `qps` per second can plausibly put
// in `duration_ns` (mean plus eight deviations), at most `cap`, at least
// `floor` (+1 for the arrival that crosses the duration).
std::uint64_t schedule_capacity(double qps, std::int64_t duration_ns, std::uint64_t cap, std::uint64_t floor = 0);

// Fills `arrivals` with the times of a Poisson process of `qps` per second
// and returns how many were written; a seed names one schedule.
// Own rules: exponential gaps from a 64-bit Mersenne twister by inverse
// transform, the first one gap after 0, every arrival before `duration_ns`.
// LoadGen rules: the standard exponential distribution over a 32-bit
// Mersenne twister, the first arrival at 0, and arrivals until both
// `duration_ns` is reached and `min_count` are made.
// Either way no more than the span holds.
std::uint64_t make_schedule(std::span<std::int64_t> arrivals, double qps, std::int64_t duration_ns, std::uint64_t seed,
                            Rules rules = Rules::Own, std::uint64_t min_count = 0);

// The first arrival of that schedule.
std::int64_t first_arrival_ns(double qps, std::uint64_t seed, Rules rules);

}  // namespace zarn::latency
