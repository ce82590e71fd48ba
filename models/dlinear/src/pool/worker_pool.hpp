#pragma once
// A small fork-join pool of worker threads for batch prediction.
//
// One call costs one hand-over whatever the thread count: the caller posts a
// job and wakes worker 0 alone (the job taker), if it is not still spinning
// from the previous call. Inside the job, for_each_range runs a batch of one
// range on the job taker itself and wakes no other worker; a longer batch is
// published to at most as many helpers as it has ranges beyond the first (and
// no more than one thread per core), whose claims take one compare-and-swap
// each. Every wait spins first, so back-to-back calls find their threads
// awake, then sleeps on a futex, so an idle pool costs no CPU; a sleeping
// worker that a call has no use for stays asleep.
//
// What a caller may rely on (the reasoning is beside the code:
// pool_wait.cpp for the hand-over, pool_ranges.cpp for batches):
//  - Memory. Everything the calling thread wrote before run_inside or
//    for_each_range happens before the job and every range run; the call
//    returns having seen every write of the job and of all its ranges,
//    whichever threads ran them. No other ordering is promised: ranges of one
//    batch run concurrently and must not write the same memory.
//  - Concurrent callers. Any number of threads may call run_inside and
//    for_each_range on one pool at once: their jobs run one after another,
//    each whole, in an unspecified order. Fairness is not promised: under
//    contention a caller may wait for several jobs of others (the submit lock
//    is a plain mutex).
//  - Costs. A call allocates nothing and starts no thread; it wakes a
//    sleeping worker only when it has work for it, and a caller whose job is
//    still running after a short spin sleeps.
//  - Start. Either all `threads` workers run when start returns, or none
//    does: on a thread-start failure the ones already started are stopped and
//    joined before the error is returned, so their thread and process-id
//    slots are free again.
//  - Stop. The destructor returns once every worker has exited. It must not
//    run on a worker of the same pool, nor while a call on the pool is in
//    flight.
//  - Placement. Unpinned, a batch uses no more threads than the starting
//    thread's affinity mask holds CPUs. Pinned (start's `cpus`), worker i runs on
//    cpus[(i + 1) % size] from its start on and cpus[0] is left to the caller,
//    which pins itself; the pool counts the distinct CPUs of those places as
//    its cores.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>

namespace zarn::pool {

class WorkerPool {
 public:
  static constexpr std::size_t MAX_THREADS = 65535;

  // Starts exactly `threads` (at least 1) worker threads, all running when this
  // returns, each with a scratch block of `scratch_bytes` of its own
  // (allocated here, released with the pool), pinned to `cpus` when it is not
  // empty (CPUs of the process's affinity mask). If one cannot be started, the
  // ones already running have exited when this returns, nothing is kept, and
  // `error` receives the thread-creation error number.
  static std::optional<WorkerPool> start(std::size_t threads, int& error, std::size_t scratch_bytes = 0,
                                         std::span<const std::size_t> cpus = {});

  // The calling worker's scratch block; null on a thread that is no worker.
  static void* scratch() noexcept;

  WorkerPool(WorkerPool&& other) noexcept : state_(other.state_) { other.state_ = nullptr; }
  WorkerPool& operator=(WorkerPool&&) = delete;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Tells every worker to stop (sleeping ones are woken) and joins them.
  ~WorkerPool();

  std::size_t thread_count() const noexcept;

  // What the workers did since the pool started, for tests and benchmarks
  // (counted on the wake-up and withdrawal paths, off the claims).
  struct Probe {
    std::size_t helper_wakeups;  // a helper (worker 1 and up) came back from a futex sleep
    std::size_t helper_joins;    // a helper took part in a batch
    std::size_t helpers_asleep;  // helpers in a futex sleep now
    std::size_t taker_wakeups;   // the job taker (worker 0) came back from a futex sleep
    bool taker_asleep;           // the job taker has given up spinning for the next job
  };
  Probe probe() const noexcept;

  // Runs `job()` on worker 0 while the calling thread waits until it has
  // returned. On a worker of this pool the job runs at once on that thread.
  // Jobs from several callers run one after another, in no promised order. A
  // worker of another pool that calls this waits for the job like any other
  // thread.
  template <class Job>
  void run_inside(Job&& job) const {
    run_inside_erased(JobRef{erase(job), [](void* f) { (*static_cast<std::remove_reference_t<Job>*>(f))(); }});
  }

  // Cuts [0, n) into consecutive ranges, each a whole number of `grain`
  // indices (but the last, which ends at n; a grain of 0 counts as 1), and
  // calls `fn(begin, end)` exactly once per range, spread over the workers;
  // returns when every range is done. Ranges start long and shrink to a single
  // grain as the work runs out, so workers claim rarely yet finish together.
  // Meant to be called inside run_inside; from any other thread it first
  // hands itself over with run_inside, and from within a range of this pool it
  // runs its ranges in order on the current thread.
  template <class RangeFn>
  void for_each_range(std::size_t n, std::size_t grain, RangeFn&& fn) const {
    for_each_range_erased(n, grain, RangeRef{erase(fn), [](void* f, std::size_t begin, std::size_t end) {
                                               (*static_cast<std::remove_reference_t<RangeFn>*>(f))(begin, end);
                                             }});
  }

  // Type-erased callables, borrowed for the length of one call.
  struct JobRef {
    void* context;
    void (*call)(void* context);
  };
  struct RangeRef {
    void* context;
    void (*call)(void* context, std::size_t begin, std::size_t end);
  };
  struct State;

 private:
  explicit WorkerPool(State* state) noexcept : state_(state) {}
  template <class F>
  static void* erase(F& f) noexcept {
    return const_cast<void*>(static_cast<const void*>(std::addressof(f)));
  }
  void run_inside_erased(JobRef job) const;
  void for_each_range_erased(std::size_t n, std::size_t grain, RangeRef fn) const;

  State* state_;
};

}  // namespace zarn::pool
