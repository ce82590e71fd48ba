/*
 * Sorts latencies into log-spaced buckets by binary search in one table of rounded edges, built on
 * first use, which also answers for the buckets' bounds.
 */
#include "histogram.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zarn::latency {
namespace {

const std::array<std::int64_t, EDGES>& edges() {
  static const std::array<std::int64_t, EDGES> table = [] {
    std::array<std::int64_t, EDGES> values{};
    for (std::size_t k = 0; k < EDGES; ++k) {
      values[k] = std::llround(std::pow(10.0, 2.0 + static_cast<double>(k) / 10.0));
    }
    return values;
  }();
  return table;
}

}  // namespace

std::int64_t bucket_edge(std::size_t k) { return edges()[k]; }

std::size_t bucket_of(std::int64_t nanoseconds) {
  const auto& table = edges();
  // An edge counts in the bucket above it: between the edges 100 and 126, 125 ns gives bucket 1
  // and 126 ns bucket 2.
  return static_cast<std::size_t>(std::upper_bound(table.begin(), table.end(), nanoseconds) - table.begin());
}

std::int64_t bucket_low(std::size_t b) { return b == 0 ? 0 : edges()[b - 1]; }

std::int64_t bucket_high(std::size_t b) {
  return b + 1 >= BUCKETS ? std::numeric_limits<std::int64_t>::max() : edges()[b];
}

}  // namespace zarn::latency
