#pragma once
// Everything a run records, one entry per query, sized and touched before
// the clock starts so that no recording allocates or faults in a page.
// Times are nanoseconds from the run's start on the monotonic clock.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarn::latency {

struct Records {
  std::vector<std::int64_t> scheduled;  // when the query was due
  std::vector<std::int64_t> released;   // when the issuer handed it to the queue
  std::vector<std::int64_t> started;    // when its batch's prediction began
  std::vector<std::int64_t> done;       // when its batch's prediction ended
  std::vector<std::uint32_t> batch;     // windows in its batch
  std::vector<std::int64_t> scratch;    // sorted copies for the percentiles

  std::uint64_t capacity() const { return scheduled.size(); }
  void allocate(std::uint64_t queries);
};

inline constexpr std::uint64_t BYTES_PER_QUERY = 5 * sizeof(std::int64_t) + sizeof(std::uint32_t);

// Why `queries` records cannot be held (bytes beyond half the physical
// memory, or beyond 64 bits), or none.
std::optional<std::string> records_refusal(std::uint64_t queries);

}  // namespace zarn::latency
