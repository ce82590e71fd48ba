/*
 * Sizes a run's record arrays and judges whether they would fit in memory. records_refusal weighs
 * the records and the other buffers against memory_budget and words the refusal. It works from
 * counts alone, so it can be asked before Records::allocate.
 */
#include "records.hpp"

#include <sys/resource.h>
#include <unistd.h>

namespace zarn::latency {

void Records::allocate(std::uint64_t queries, std::uint64_t samples_per_query) {
  // Value-initialised, so every page is written once here.
  scheduled.assign(queries, 0);
  released.assign(queries, 0);
  started.assign(queries, 0);
  done.assign(queries, 0);
  batch.assign(queries, 0);
  scratch.assign(queries, 0);
  per_query = samples_per_query;
  samples.assign(queries * samples_per_query, 0);
}

std::uint64_t memory_budget() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  // A failed sysconf leaves the budget at 0, and then any run with queries is refused.
  std::uint64_t budget =
      pages > 0 && page_size > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) : 0;
  rlimit space{};
  if (::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY && space.rlim_cur < budget) {
    budget = space.rlim_cur;
  }
  return budget / 2;
}

std::optional<std::string> records_refusal(std::uint64_t queries, std::uint64_t samples_per_query,
                                           std::uint64_t other_bytes) {
  const std::uint64_t limit = memory_budget();
  const std::uint64_t per_query = BYTES_PER_QUERY + samples_per_query * BYTES_PER_SAMPLE;
  // The first test keeps the subtraction from wrapping, and dividing avoids a product that could
  // overflow: with 1,000 bytes allowed, 40 in other buffers and 48 a query, 20 queries fit.
  const bool fits = other_bytes <= limit && queries <= (limit - other_bytes) / per_query;
  if (fits) return std::nullopt;
  std::string message = "the records of up to " + std::to_string(queries) + " queries";
  // The total is named only when it fits in 64 bits.
  if (queries <= (UINT64_MAX - other_bytes) / per_query) {
    message += " and their buffers (" + std::to_string(queries * per_query + other_bytes) + " bytes)";
  } else {
    message += " and their buffers";
  }
  message += " do not fit in half the memory this process may use (" + std::to_string(limit) +
             " bytes): shorten --duration-s, lower --qps, --max-batch or --servers, or set --queries";
  return message;
}

}  // namespace zarn::latency
