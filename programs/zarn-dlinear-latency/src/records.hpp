#pragma once
// Everything a run records, one entry per query, sized and touched before
// the clock starts so that no recording allocates or faults in a page.
// Times are nanoseconds from the run's start on the monotonic clock.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zarn::latency {

// A window number in the sample order; the top bit marks the window's first
// use, whose forecast is the one kept.
inline constexpr std::uint32_t FIRST_USE = std::uint32_t{1} << 31;
inline constexpr std::uint32_t window_of(std::uint32_t sample) { return sample & ~FIRST_USE; }

struct Records {
  std::vector<std::int64_t> scheduled;  // when the query was due
  std::vector<std::int64_t> released;   // when the issuer handed it to the queue
  std::vector<std::int64_t> started;    // when its batch's prediction began
  std::vector<std::int64_t> done;       // when its batch's prediction ended
  std::vector<std::uint32_t> batch;     // windows in its batch (multi-stream: in the query)
  std::vector<std::int64_t> scratch;    // sorted copies for the percentiles
  // The windows of query i: samples[i * per_query, (i + 1) * per_query).
  std::vector<std::uint32_t> samples;
  std::uint64_t per_query = 1;

  std::uint64_t capacity() const { return scheduled.size(); }
  std::span<const std::uint32_t> samples_of(std::uint64_t query) const {
    return std::span<const std::uint32_t>(samples).subspan(query * per_query, per_query);
  }
  void allocate(std::uint64_t queries, std::uint64_t samples_per_query = 1);
};

inline constexpr std::uint64_t BYTES_PER_QUERY = 5 * sizeof(std::int64_t) + sizeof(std::uint32_t);
inline constexpr std::uint64_t BYTES_PER_SAMPLE = sizeof(std::uint32_t);

// The bytes a run may hold: half the physical memory, or half the address
// space this process may map when that is less.
std::uint64_t memory_budget();

// Why `queries` records of `samples_per_query` windows each, beside
// `other_bytes` of buffers, cannot be held, or none.
std::optional<std::string> records_refusal(std::uint64_t queries, std::uint64_t samples_per_query,
                                           std::uint64_t other_bytes);

}  // namespace zarn::latency
