#pragma once
// What the reports say about the machine a run was made on.

#include <cstdint>
#include <string>
#include <vector>

namespace zarn::latency {

// The first "model name" of /proc/cpuinfo, or "unknown processor".
std::string processor_name();

// The processors the calling thread may run on: their count, and their
// numbers in increasing order.
std::uint64_t usable_cores();
std::vector<int> usable_cpus();

}  // namespace zarn::latency
