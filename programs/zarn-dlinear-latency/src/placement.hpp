#pragma once
// Where the issuer and each server's threads run.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zarn::latency {

struct Placement {
  std::optional<int> issuer;
  // Server i's CPUs: its own thread on the first, its model's other threads
  // on the rest (as many as --threads). Empty without CPUs to place on.
  std::vector<std::vector<int>> servers;
  // A CPU the issuer shares with a server, whose delays then show as
  // issuer lag.
  std::optional<int> shared;
};

// The issuer on the first of `cpus`, the servers' threads round the others
// in turn, T to a server; with one CPU, everything on it.
Placement place(std::span<const int> cpus, std::uint64_t servers, std::uint64_t threads);

}  // namespace zarn::latency
