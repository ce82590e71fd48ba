#pragma once
// What the reports say about the machine a run was made on, and what it
// lets a run start.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pool/cpu_affinity.hpp"

namespace zarn::latency {

// The first "model name" of /proc/cpuinfo, or "unknown processor".
std::string processor_name();

// The processors the calling thread may run on, in increasing order.
std::vector<int> usable_cpus();

// Gives the calling thread `mask` again; false when the kernel refuses.
bool set_calling_thread_mask(const pool::CpuSet& mask);

// Why `servers` models of `threads` threads each, an issuer and the main
// thread cannot all start here (the system's thread limits, or their stacks
// beyond this process's address space), or none.
std::optional<std::string> threads_refusal(std::uint64_t servers, std::uint64_t threads);

}  // namespace zarn::latency
