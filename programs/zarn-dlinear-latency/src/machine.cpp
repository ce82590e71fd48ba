#include "machine.hpp"

#include <cstddef>
#include <fstream>
#include <optional>

#include "pool/cpu_affinity.hpp"

namespace zarn::latency {

std::string processor_name() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("model name", 0) != 0) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) break;
    std::size_t begin = line.find_first_not_of(" \t", colon + 1);
    if (begin == std::string::npos) break;
    return line.substr(begin);
  }
  return "unknown processor";
}

// The pool's affinity query, which reads masks of any size.
std::vector<int> usable_cpus() {
  std::vector<int> cpus;
  const std::optional<pool::CpuSet> mask = pool::affinity_mask();
  if (!mask) return cpus;
  for (std::size_t cpu = 0; cpu < mask->capacity(); ++cpu) {
    if (mask->has(cpu)) cpus.push_back(static_cast<int>(cpu));
  }
  return cpus;
}

std::uint64_t usable_cores() { return pool::usable_cpus(); }

}  // namespace zarn::latency
