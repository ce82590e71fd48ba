/*
 * Asks Linux what a run may use: the processor's name from /proc, the CPUs from the affinity mask,
 * and limits from /proc and getrlimit. threads_refusal combines those limits with the thread count
 * a run needs and returns the reason it cannot start, or none. A limit that cannot be read, or
 * that is unlimited, counts as no limit, so a failed query by itself refuses no run.
 */
#include "machine.hpp"

#include <sched.h>
#include <sys/resource.h>

#include <cstddef>
#include <fstream>

namespace zarn::latency {
namespace {

// A thread's stack when the limit does not say: glibc's default.
constexpr std::uint64_t DEFAULT_STACK_BYTES = 8 << 20;

// RLIM_INFINITY is a huge number, not a real bound, so it becomes none here and callers never
// compare or divide by it.
std::optional<std::uint64_t> finite_limit(int resource) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::optional<std::uint64_t> system_thread_limit() {
  std::ifstream file("/proc/sys/kernel/threads-max");
  std::uint64_t most = 0;
  if (file >> most && most > 0) return most;
  return std::nullopt;
}

}  // namespace

std::string processor_name() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    // Searching backwards from position 0 can match only at the line's start, so this is a prefix
    // test.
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

bool set_calling_thread_mask(const pool::CpuSet& mask) { return ::sched_setaffinity(0, mask.bytes(), mask.get()) == 0; }

std::optional<std::string> threads_refusal(std::uint64_t servers, std::uint64_t threads) {
  const std::string asked = "--servers " + std::to_string(servers) + " x --threads " + std::to_string(threads);
  constexpr std::uint64_t OTHERS = 2;  // the issuer and the main thread
  // Dividing keeps the test itself from overflowing, so the product and sum below fit in 64 bits;
  // `threads` must not be 0.
  if (servers > (UINT64_MAX - OTHERS) / threads) return asked + ": more threads than 64 bits count";
  const std::uint64_t total = servers * threads + OTHERS;
  const std::string need = asked + " need " + std::to_string(total) + " threads";
  std::optional<std::uint64_t> most = system_thread_limit();
  if (const auto processes = finite_limit(RLIMIT_NPROC); processes && (!most || *processes < *most)) most = processes;
  if (most && total > *most) return need + "; this system starts at most " + std::to_string(*most);
  std::uint64_t stack = finite_limit(RLIMIT_STACK).value_or(DEFAULT_STACK_BYTES);
  // A limit of 0 would make the division below divide by zero.
  if (stack == 0) stack = DEFAULT_STACK_BYTES;
  // Dividing avoids overflowing total * stack: with 8 MiB stacks, a 1 GiB address space holds 128,
  // so 129 threads are refused.
  if (const auto space = finite_limit(RLIMIT_AS); space && total > *space / stack) {
    return need + ", whose stacks of " + std::to_string(stack) + " bytes exceed this process's address space of " +
           std::to_string(*space) + " bytes";
  }
  return std::nullopt;
}

}  // namespace zarn::latency
