#pragma once
// Exact percentiles over recorded latencies, by nearest rank.

#include <cstdint>
#include <span>
#include <string>

namespace zarn::latency {

// The 1-based nearest rank of percentile `p` (0 < p <= 100) among `count`
// sorted values: ceil(p / 100 * count), at least 1. Computed in integers on
// p scaled to thousandths, so 99.9 of 1000 is rank 999, not 1000.
std::uint64_t nearest_rank(double p, std::uint64_t count);

// The value of that rank in `sorted` (ascending, not empty).
std::int64_t percentile_of_sorted(std::span<const std::int64_t> sorted, double p);

// A duration in nanoseconds as microseconds with three significant figures,
// never an exponent: 23.4, 0.520, 1230.
std::string three_figures_us(std::int64_t nanoseconds);

}  // namespace zarn::latency
