#pragma once
// ZARN_CPUS: the CPUs a run's threads are pinned to, checked against the
// process's affinity mask before any thread starts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::dlinear {

// The CPUs of `list` in order, or why they cannot be used (an error line's
// text naming the value). An empty list pins nothing.
struct Pinning {
  std::vector<std::size_t> cpus;
  std::string refusal;
};
Pinning pinning_of(std::string_view list);

// Where a run's threads go without ZARN_CPUS (factory's default): a pool of
// at least as many threads as the process's affinity mask holds CPUs gets
// those CPUs in order, placed as that list in ZARN_CPUS would place it, the
// calling thread included. A pool on every core waits for its slowest thread
// at the end of each call, and an unpinned one has threads the scheduler
// moves or stacks; pinned it came closer to the machine's own pinned
// single-thread processes (bench/scaling). Fewer threads, or a mask that
// cannot be read, pin nothing: the scheduler can then place them around
// other work.
std::vector<std::size_t> default_cpus(std::uint64_t threads);

}  // namespace zarn::dlinear
