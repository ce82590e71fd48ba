#pragma once
// How many queries a percentile claim needs. With n queries of which h lie
// above a value L, "the p-th percentile is at most L" holds at 99 %
// confidence when a run whose true share above L were 1 - p would show h or
// fewer such queries with probability at most 1 %: P(Binomial(n, 1 - p) <= h)
// <= 0.01.

#include <cstdint>
#include <optional>
#include <span>

namespace zarn::latency {

inline constexpr double CONFIDENCE = 0.99;

// P(Binomial(n, q) <= h), in log space so that large n does not underflow.
double binomial_cdf(std::uint64_t h, std::uint64_t n, double q);

// The fewest queries for which `h` over the value still support the claim
// at percentile `p` (0 < p < 100).
std::uint64_t min_queries(double p, std::uint64_t h);

struct Estimate {
  std::int64_t value;  // the (over + 1)-th largest recorded value
  std::uint64_t over;  // queries allowed above it
};

// The smallest value the claim holds for over `sorted` (ascending), or none
// when there are fewer than min_queries(p, 0) values.
std::optional<Estimate> estimate_of_sorted(std::span<const std::int64_t> sorted, double p);

}  // namespace zarn::latency
