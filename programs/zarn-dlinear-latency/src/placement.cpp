/*
 * Deals CPUs out to the issuer and the servers' threads in one pass.
 */
#include "placement.hpp"

#include <algorithm>

namespace zarn::latency {

Placement place(std::span<const int> cpus, std::uint64_t servers, std::uint64_t threads) {
  Placement placement;
  if (cpus.empty()) return placement;
  placement.issuer = cpus[0];
  const std::span<const int> others = cpus.size() > 1 ? cpus.subspan(1) : cpus;
  std::uint64_t next = 0;
  for (std::uint64_t s = 0; s < servers; ++s) {
    std::vector<int>& slice = placement.servers.emplace_back();
    // `next` runs on across servers: with CPUs 0 to 3 and two servers of two threads, they get 1,2
    // and 3,1.
    for (std::uint64_t t = 0; t < threads; ++t) slice.push_back(others[next++ % others.size()]);
    if (!placement.shared && std::find(slice.begin(), slice.end(), cpus[0]) != slice.end()) {
      placement.shared = cpus[0];
    }
  }
  return placement;
}

}  // namespace zarn::latency
