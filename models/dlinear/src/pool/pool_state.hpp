#pragma once
// The worker pool's shared state, seen by its three parts:
//   worker_pool.cpp  start, seats and stop: threads, their scratch, their loops
//   pool_wait.cpp    waiting and waking: the job hand-over, the helpers' wake-up
//   pool_ranges.cpp  ranges and claims: a for-each's batch, published and run
//
// Who waits on which word:
//   job_signal      the job taker (worker 0), for a posted job or stop
//   jobs_done       a caller of run_inside, for its job's ticket
//   batch_signal    the helpers (workers 1 and up), for a published batch or stop
//   Batch::done     the publisher of a batch (always the job taker), for its end
// Each word has a flag or a count beside it that says whether anyone sleeps on
// it, so that a store nobody waits for costs no system call, and each waker
// wakes only as many sleepers as it has work for.

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "buffers/kernel_scratch.hpp"
#include "pool/spin.hpp"
#include "pool/worker_pool.hpp"

namespace zarn::pool {

// Spin budgets. Workers spin long enough to bridge the gap between two
// back-to-back calls of one caller, counted from the end of their last piece
// of work: a helper that runs out of work waits for the batch to be done first,
// which takes about one claim of the others (the bound is for a preempted
// one). The caller, when a core is free for it, spins for its job as long as
// the previous job took plus half, and at least about 65 us, when that job was
// short: waking it from a futex costs tens of microseconds on a virtual
// machine, as much as a small batch runs. After a long job it spins only
// briefly and sleeps, so a long batch does not keep a core busy waiting.
constexpr std::uint64_t WORKER_SPIN_TICKS = spin::ticks_of_ns(std::uint64_t{1} << 17);
constexpr std::uint64_t WORKER_DONE_SPIN_TICKS = spin::ticks_of_ns(std::uint64_t{1} << 20);
constexpr std::uint64_t CALLER_SHORT_JOB_TICKS = spin::ticks_of_ns(std::uint64_t{1} << 19);
constexpr std::uint64_t CALLER_JOB_SPIN_TICKS = spin::ticks_of_ns(std::uint64_t{1} << 16);
constexpr std::uint64_t CALLER_SPIN_TICKS = spin::ticks_of_ns(std::uint64_t{1} << 12);

struct alignas(64) PaddedWord {
  std::atomic<std::uint32_t> value{0};
};

// One for-each in flight. Lives on the stack of the job taker, which publishes
// it and does not return before every helper has let go of it.
struct Batch {
  WorkerPool::RangeRef fn;
  std::size_t n;
  std::size_t grain;
  std::size_t workers;  // the claim sizes' divisor: the most threads the batch runs on
  std::size_t places;   // helpers it can use: its ranges beyond the first, at most workers - 1
  alignas(64) std::atomic<std::size_t> cursor{0};  // first index not yet claimed
  alignas(64) std::atomic<std::size_t> remaining;  // indices not yet finished
  std::atomic<std::size_t> joined{0};              // helpers that asked for a place
  std::atomic<std::size_t> claimers{0};            // threads that ran a range
  PaddedWord done;                                 // 1 once remaining reached 0
  PaddedWord publisher_sleeping;
};

struct Job {
  WorkerPool::JobRef fn;
  std::uint32_t ticket;
};

struct WorkerPool::State {
  State(std::size_t threads, std::size_t usable_cpus)
      : thread_count(threads),
        cpus(usable_cpus),
        batch_workers(threads < usable_cpus ? threads : usable_cpus),
        crowded(threads >= usable_cpus) {}

  const std::size_t thread_count;
  const std::size_t cpus;  // cores this process may use
  // A batch runs on at most one thread per core: more would only take turns.
  const std::size_t batch_workers;
  // No core left for the caller once the job taker and a batch's helpers are
  // busy: waiters yield between spin rounds.
  const bool crowded;
  std::atomic<bool> stopping{false};
  // The workers, joined when the pool stops (written by the starting thread only).
  std::unique_ptr<pthread_t[]> threads;

  // One scratch block per worker (none without scratch); each worker takes
  // the next seat when it starts.
  std::unique_ptr<ScratchBlock[]> scratch;
  std::atomic<std::size_t> next_seat{0};

  // Run-inside: one job at a time, taken by worker 0 alone, so that a small
  // batch always runs on the core whose caches still hold the weights from the
  // previous call instead of on whichever worker won a race.
  std::mutex submit;
  std::uint32_t jobs_posted = 0;            // guarded by submit
  std::uint64_t last_job_ticks = 0;         // guarded by submit; 0 before the first job
  std::size_t last_job_workers = SIZE_MAX;  // guarded by submit; none known before the first job
  // Most threads busy at once in the job running now (one for a plain job).
  std::atomic<std::size_t> job_workers{0};
  alignas(64) std::atomic<Job*> pending_job{nullptr};
  PaddedWord job_signal;
  PaddedWord taker_sleeping;
  PaddedWord jobs_done;
  PaddedWord caller_sleeping;

  // The for-each in flight, if any, and the helpers currently looking at it.
  alignas(64) std::atomic<Batch*> batch{nullptr};
  std::atomic<std::size_t> batch_users{0};
  PaddedWord batch_signal;
  // Helpers spinning on batch_signal (they need no wake-up) and asleep on it.
  alignas(64) std::atomic<std::size_t> helpers_spinning{0};
  std::atomic<std::size_t> helpers_asleep{0};

  // Probe counters: written on the wake-up and withdrawal paths only.
  alignas(64) std::atomic<std::size_t> helper_wakeups{0};
  std::atomic<std::size_t> taker_wakeups{0};
  std::atomic<std::size_t> helper_joins{0};
};

using State = WorkerPool::State;

// This thread's place in a pool, set by the worker loops.
extern constinit thread_local const State* current_pool;  // the pool this thread works for
extern constinit thread_local bool inside_range;          // running a range of current_pool
extern constinit thread_local void* current_scratch;      // this worker's scratch block

}  // namespace zarn::pool
