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

#include <cstddef>
#include <memory>
#include <optional>
#include <type_traits>

namespace zarn::pool {

class WorkerPool {
 public:
  static constexpr std::size_t MAX_THREADS = 65535;

  // Starts exactly `threads` (at least 1) worker threads, all running when this
  // returns, each with a scratch block of `scratch_bytes` of its own
  // (allocated here, released with the pool). If one cannot be started, the
  // ones already running are told to stop, nothing is kept, and `error`
  // receives the thread-creation error number.
  static std::optional<WorkerPool> start(std::size_t threads, int& error, std::size_t scratch_bytes = 0);

  // The calling worker's scratch block; null on a thread that is no worker.
  static void* scratch() noexcept;

  WorkerPool(WorkerPool&& other) noexcept : state_(other.state_) { other.state_ = nullptr; }
  WorkerPool& operator=(WorkerPool&&) = delete;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Tells every worker to stop (sleeping ones are woken) and returns without
  // waiting; the last worker to leave frees the shared state.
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
  // Jobs from several callers run one after another. A worker of another pool
  // that calls this waits for the job like any other thread.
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
