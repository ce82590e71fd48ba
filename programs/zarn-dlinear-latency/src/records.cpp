#include "records.hpp"

#include <unistd.h>

namespace zarn::latency {

void Records::allocate(std::uint64_t queries) {
  // Value-initialised, so every page is written once here.
  scheduled.assign(queries, 0);
  released.assign(queries, 0);
  started.assign(queries, 0);
  done.assign(queries, 0);
  batch.assign(queries, 0);
  scratch.assign(queries, 0);
}

std::optional<std::string> records_refusal(std::uint64_t queries) {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  const std::uint64_t physical =
      pages > 0 && page_size > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) : 0;
  const std::uint64_t limit = physical / 2;
  if (queries <= limit / BYTES_PER_QUERY) return std::nullopt;
  std::string message = "the records of up to " + std::to_string(queries) + " queries";
  if (queries <= UINT64_MAX / BYTES_PER_QUERY) message += " (" + std::to_string(queries * BYTES_PER_QUERY) + " bytes)";
  message += " do not fit in half the physical memory (" + std::to_string(limit) +
             " bytes): shorten --duration-s, lower --qps or set --queries";
  return message;
}

}  // namespace zarn::latency
