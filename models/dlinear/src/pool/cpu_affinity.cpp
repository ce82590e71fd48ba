#include "pool/cpu_affinity.hpp"

#include <cerrno>

#include "base/fatal.hpp"

namespace zarn::pool {
namespace {

// Far beyond any kernel's CPU limit (8,192 today): a query still refused at
// this size fails for some other reason.
constexpr std::size_t MOST_CPUS = std::size_t{1} << 22;

}  // namespace

AffinityQuery affinity_query = sched_getaffinity;

CpuSet::CpuSet(std::size_t cpus) : set_(CPU_ALLOC(cpus)), capacity_(CPU_ALLOC_SIZE(cpus) * 8) {
  if (set_ == nullptr) fatal_allocation(CPU_ALLOC_SIZE(cpus));
  CPU_ZERO_S(bytes(), set_);
}

CpuSet::~CpuSet() {
  if (set_ != nullptr) CPU_FREE(set_);
}

std::optional<CpuSet> affinity_mask() {
  // The kernel refuses (EINVAL) a set smaller than its own CPU count, which no
  // system call reports: double until it fits.
  for (std::size_t cpus = CPU_SETSIZE; cpus <= MOST_CPUS; cpus *= 2) {
    CpuSet set(cpus);
    if (affinity_query(0, set.bytes(), set.get()) == 0) return set;
    if (errno != EINVAL) break;
  }
  return std::nullopt;
}

std::size_t usable_cpus() {
  const std::optional<CpuSet> mask = affinity_mask();
  const std::size_t count = mask ? mask->count() : 0;
  return count != 0 ? count : 1;
}

int pin_calling_thread(std::size_t cpu) {
  CpuSet set(cpu + 1);
  set.add(cpu);
  return sched_setaffinity(0, set.bytes(), set.get()) == 0 ? 0 : errno;
}

}  // namespace zarn::pool
