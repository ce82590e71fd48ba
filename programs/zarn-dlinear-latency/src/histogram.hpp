#pragma once
// Log-spaced latency buckets, ten per decade from 100 ns: bucket 0 holds
// [0, 100 ns), bucket k (1 <= k < BUCKETS - 1) holds [edge(k - 1), edge(k)),
// the last everything from edge(BUCKETS - 2) on. The JSON histogram and the
// rolling percentile of the progress lines share them.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zarn::latency {

inline constexpr std::size_t EDGES = 121;  // 100 ns .. 10^14 ns
inline constexpr std::size_t BUCKETS = EDGES + 1;

// round(10^(2 + k / 10)) nanoseconds.
std::int64_t bucket_edge(std::size_t k);

std::size_t bucket_of(std::int64_t nanoseconds);

// Lower and upper bound of bucket b in nanoseconds; the last one's upper
// bound is INT64_MAX.
std::int64_t bucket_low(std::size_t b);
std::int64_t bucket_high(std::size_t b);

// Counts one thread adds to while another reads them.
struct alignas(64) SharedHistogram {
  std::array<std::atomic<std::uint64_t>, BUCKETS> counts{};
  void add(std::int64_t nanoseconds) { counts[bucket_of(nanoseconds)].fetch_add(1, std::memory_order_relaxed); }
};

}  // namespace zarn::latency
