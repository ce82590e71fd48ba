/*
 * Turns a CPU list, or the process's affinity mask, into the ordered CPUs that threads are pinned
 * to. Problems come back as text in the result, and no thread is touched here.
 */
#include "model/cpu_pinning.hpp"

#include <optional>

#include "pool/cpu_affinity.hpp"
#include "pool/cpu_list.hpp"

namespace zarn::dlinear {

using pool::affinity_mask;
using pool::CpuRange;
using pool::cpus_within;
using pool::CpuSet;
using pool::format_cpu_list;
using pool::ListedCpus;
using pool::parse_cpu_list;

Pinning pinning_of(std::string_view list) {
  if (list.empty()) return {};
  const std::string named = "ZARN_CPUS=" + std::string(list) + ": ";
  const std::optional<std::vector<CpuRange>> ranges = parse_cpu_list(list);
  if (!ranges) return Pinning{{}, named + "not a CPU list (expected CPU numbers and ranges such as 0-7,16)"};
  const std::optional<CpuSet> mask = affinity_mask();
  if (!mask) return Pinning{{}, named + "this process's affinity mask cannot be read"};
  // One listed CPU outside the mask refuses the whole list, rather than being dropped from it.
  ListedCpus listed = cpus_within(*ranges, *mask);
  if (listed.outside) {
    return Pinning{{},
                   named + "CPU " + std::to_string(*listed.outside) + " is outside this process's affinity mask (" +
                       format_cpu_list(*mask) + ")"};
  }
  return Pinning{std::move(listed.cpus), {}};
}

std::vector<std::size_t> default_cpus(std::uint64_t threads) {
  if (threads < 2) return {};
  const std::optional<CpuSet> mask = affinity_mask();
  // With 8 CPUs in the mask, 8 threads or more get the list and 7 get none.
  if (!mask || threads < mask->count()) return {};
  std::vector<std::size_t> cpus;
  for (std::size_t cpu = 0; cpu < mask->capacity(); ++cpu) {
    if (mask->has(cpu)) cpus.push_back(cpu);
  }
  return cpus;
}

}  // namespace zarn::dlinear
