#pragma once
// The CPUs a thread may run on: a CPU set of any size, the calling thread's
// affinity mask (machines beyond the 1,024 CPUs of a fixed cpu_set_t
// included), and pinning.

#include <sched.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>

namespace zarn::pool {

// A cpu_set_t with room for any number of CPUs (CPU_ALLOC); running out of
// memory is fatal.
class CpuSet {
 public:
  explicit CpuSet(std::size_t cpus);  // room for CPUs 0 to cpus - 1, none in it
  CpuSet(CpuSet&& other) noexcept : set_(other.set_), capacity_(other.capacity_) { other.set_ = nullptr; }
  CpuSet& operator=(CpuSet&&) = delete;
  CpuSet(const CpuSet&) = delete;
  CpuSet& operator=(const CpuSet&) = delete;
  ~CpuSet();

  std::size_t capacity() const noexcept { return capacity_; }  // CPUs it has room for, a multiple of 64
  std::size_t bytes() const noexcept { return CPU_ALLOC_SIZE(capacity_); }
  bool has(std::size_t cpu) const noexcept { return cpu < capacity_ && CPU_ISSET_S(cpu, bytes(), set_); }
  void add(std::size_t cpu) noexcept { CPU_SET_S(cpu, bytes(), set_); }  // cpu < capacity()
  std::size_t count() const noexcept { return static_cast<std::size_t>(CPU_COUNT_S(bytes(), set_)); }
  cpu_set_t* get() const noexcept { return set_; }

 private:
  cpu_set_t* set_;
  std::size_t capacity_;
};

// The calling thread's affinity mask, asked with a set that grows until the
// kernel's fits; nullopt when the kernel will not tell.
std::optional<CpuSet> affinity_mask();

// The CPUs in affinity_mask(); 1 when the kernel will not tell, the count
// that is right on every machine (a batch then runs on one thread).
std::size_t usable_cpus();

// Pins the calling thread to `cpu`; 0, or the error number.
int pin_calling_thread(std::size_t cpu);

// The affinity query, sched_getaffinity's contract; tests replace it to play
// machines they cannot run on.
using AffinityQuery = int (*)(pid_t pid, std::size_t bytes, cpu_set_t* set);
extern AffinityQuery affinity_query;

}  // namespace zarn::pool
