#pragma once
// What the reports say about the machine a run was made on.

#include <cstdint>
#include <string>

namespace zarn::latency {

// The first "model name" of /proc/cpuinfo, or "unknown processor".
std::string processor_name();

// The processors this process may run on.
std::uint64_t usable_cores();

}  // namespace zarn::latency
