#pragma once
// Which window each query takes, fixed before the clock starts.

#include <cstdint>
#include <span>

#include "latency_options.hpp"

namespace zarn::latency {

// Fills `samples` with window numbers below `window_count`: the file's order
// cycling, or drawn uniformly at random (with replacement, seeded with
// `seed`, apart from the arrival schedule's draws). The first use of each
// window is marked with FIRST_USE.
void make_sample_order(std::span<std::uint32_t> samples, std::uint64_t window_count, Order order, std::uint64_t seed);

}  // namespace zarn::latency
