#include "lib/worker_pool.hpp"

#include <immintrin.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>

#include "fatal.hpp"
#include "kernels/kernel_scratch.hpp"
#include "lib/futex.hpp"

namespace zarn::dlinear {
namespace {

// Spin budgets in time-stamp-counter ticks (about half a nanosecond each on
// current parts). Workers spin long enough to bridge the gap between two
// back-to-back batches of one caller, counted from the end of a batch: a
// worker that runs out of work waits for the batch to be done first, which
// takes about one claim of the others (the bound is for a preempted one). The
// caller, when a core is free for it, spins for a job as long as the previous
// job took plus half, and at least about 50 us, when that job was short: waking
// it from a futex costs tens of microseconds on a virtual machine, as much as a
// small batch runs. After a long job it spins only briefly and sleeps, so a
// long batch does not keep a core busy waiting.
constexpr std::uint64_t WORKER_SPIN_TICKS = std::uint64_t{1} << 18;
constexpr std::uint64_t WORKER_DONE_SPIN_TICKS = std::uint64_t{1} << 21;
constexpr std::uint64_t CALLER_SHORT_JOB_TICKS = std::uint64_t{1} << 20;
constexpr std::uint64_t CALLER_JOB_SPIN_TICKS = std::uint64_t{1} << 17;
constexpr std::uint64_t CALLER_SPIN_TICKS = std::uint64_t{1} << 13;

std::uint64_t caller_spin_budget(std::uint64_t last_job_ticks, bool caller_has_a_core) {
  // When the job keeps a worker on every core busy, a spinning caller takes
  // turns with one of them, which then falls behind the others.
  if (!caller_has_a_core) return 0;
  if (last_job_ticks > CALLER_SHORT_JOB_TICKS) return CALLER_SPIN_TICKS;
  return std::max(CALLER_JOB_SPIN_TICKS, last_job_ticks + last_job_ticks / 2);
}

// Spins until `ready()` or the budget runs out; says whether it got ready.
// A waiter that may share its core with a runnable thread yields between
// rounds: with as many workers as cores the caller shares a core with one of
// them, and a waiter that held on to its core would make the other wait for a
// scheduler tick. Yielding costs a system call per round (a few microseconds
// per batch), so a pool with a core for every thread does not.
template <class Ready>
bool spin_until(Ready ready, std::uint64_t budget, bool yield = false) {
  const std::uint64_t start = __rdtsc();
  do {
    for (int i = 0; i < 16; ++i) {
      if (ready()) return true;
      _mm_pause();
    }
    if (yield) sched_yield();
  } while (__rdtsc() - start < budget);
  return ready();
}

std::size_t usable_cpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  return static_cast<std::size_t>(CPU_COUNT(&set));
}

struct alignas(64) PaddedWord {
  std::atomic<std::uint32_t> value{0};
};

}  // namespace

// One for-each in flight. Lives on the stack of the thread that publishes it,
// which does not return before every worker has let go of it.
struct Batch {
  WorkerPool::RangeRef fn;
  std::size_t n;
  std::size_t grain;
  std::size_t workers;
  alignas(64) std::atomic<std::size_t> cursor{0};  // first index not yet claimed
  alignas(64) std::atomic<std::size_t> remaining;  // indices not yet finished
  std::atomic<std::size_t> claimers{0};            // workers that ran a range
  PaddedWord done;                                 // 1 once remaining reached 0
  PaddedWord publisher_sleeping;
};

struct Job {
  WorkerPool::JobRef fn;
  std::uint32_t ticket;
};

struct WorkerPool::State {
  explicit State(std::size_t threads) : thread_count(threads), cpus(usable_cpus()), crowded(threads >= cpus) {}

  const std::size_t thread_count;
  const std::size_t cpus;  // cores this process may use
  const bool crowded;      // no core left for the caller: waiters yield
  // One reference for the owning handle and one per running worker.
  std::atomic<std::size_t> refs{1};

  // One scratch block per worker (none without scratch); each worker takes
  // the next seat when it starts.
  std::unique_ptr<ScratchBlock[]> scratch;
  std::atomic<std::size_t> next_seat{0};

  // Bumped on every hand-over (job or batch) and on stop; workers sleep on it.
  PaddedWord epoch;
  PaddedWord sleepers;
  std::atomic<bool> stopping{false};

  // Run-inside: one job at a time; the caller sleeps on jobs_done.
  std::mutex submit;
  std::uint32_t jobs_posted = 0;            // guarded by submit
  std::uint64_t last_job_ticks = 0;         // guarded by submit; 0 before the first job
  std::size_t last_job_workers = SIZE_MAX;  // guarded by submit; none known before the first job
  // Most workers busy at once in the job running now (one for a plain job).
  std::atomic<std::size_t> job_workers{0};
  alignas(64) std::atomic<Job*> pending_job{nullptr};
  PaddedWord jobs_done;
  PaddedWord caller_sleeping;

  // The for-each in flight, if any, and the workers currently looking at it.
  alignas(64) std::atomic<Batch*> batch{nullptr};
  std::atomic<std::size_t> batch_users{0};
};

namespace {

using State = WorkerPool::State;

thread_local const State* current_pool = nullptr;  // the pool this thread works for
thread_local bool inside_range = false;            // running a range of current_pool
thread_local void* current_scratch = nullptr;      // this worker's scratch block

void release_ref(State* state) {
  if (state->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete state;
}

// Makes news visible to every worker: spinning ones see the new epoch,
// sleeping ones are woken.
void announce(State& state, bool wake_always = false) {
  state.epoch.value.fetch_add(1, std::memory_order_seq_cst);
  if (wake_always || state.sleepers.value.load(std::memory_order_seq_cst) != 0) futex_wake_all(state.epoch.value);
}

std::uint32_t wait_for_news(State& state, std::uint32_t seen) {
  std::uint32_t now = seen;
  auto changed = [&] { return (now = state.epoch.value.load(std::memory_order_acquire)) != seen; };
  if (spin_until(changed, WORKER_SPIN_TICKS, state.crowded)) return now;
  state.sleepers.value.fetch_add(1, std::memory_order_seq_cst);
  while ((now = state.epoch.value.load(std::memory_order_seq_cst)) == seen) futex_wait(state.epoch.value, seen);
  state.sleepers.value.fetch_sub(1, std::memory_order_relaxed);
  return now;
}

// Windows of a claim: an even share of what is left, in whole pairs of
// grains, so the first claims are long (few claims, long streams for the
// kernel); once no more than a grain per worker is left, single grains, so
// the workers finish within about one grain of each other while few ranges
// run as a lone grain.
std::size_t claim_length(std::size_t left, std::size_t grain, std::size_t workers) {
  if (left <= grain * workers) return std::min(grain, left);
  const std::size_t pair = 2 * grain;
  const std::size_t share = left / (2 * workers) / pair * pair;
  return std::min(std::max(share, pair), left);
}

// Claims ranges until none is left; the thread that finishes the last index
// marks the batch done.
void work_on(Batch& batch) {
  std::size_t finished = 0;
  inside_range = true;
  std::size_t begin = batch.cursor.load(std::memory_order_relaxed);
  while (begin < batch.n) {
    const std::size_t end = begin + claim_length(batch.n - begin, batch.grain, batch.workers);
    if (!batch.cursor.compare_exchange_weak(begin, end, std::memory_order_relaxed)) continue;
    batch.fn.call(batch.fn.context, begin, end);
    finished += end - begin;
    begin = batch.cursor.load(std::memory_order_relaxed);
  }
  inside_range = false;
  if (finished != 0) batch.claimers.fetch_add(1, std::memory_order_relaxed);
  if (finished != 0 && batch.remaining.fetch_sub(finished, std::memory_order_acq_rel) == finished) {
    batch.done.value.store(1, std::memory_order_seq_cst);
    if (batch.publisher_sleeping.value.load(std::memory_order_seq_cst) != 0) futex_wake_all(batch.done.value);
  }
}

// A worker out of work stays awake until the whole batch is done (within a
// bound), so that its spin before sleeping is counted from the end of the
// call: a worker that ran dry early would otherwise sleep through the short
// gap before the next call and cost that call a futex wake-up.
void help_with_batch(State& state) {
  state.batch_users.fetch_add(1, std::memory_order_seq_cst);
  if (Batch* batch = state.batch.load(std::memory_order_seq_cst)) {
    work_on(*batch);
    spin_until([&] { return batch->done.value.load(std::memory_order_acquire) != 0; }, WORKER_DONE_SPIN_TICKS,
               state.crowded);
  }
  state.batch_users.fetch_sub(1, std::memory_order_seq_cst);
}

void run_job(State& state, Job& job) {
  const std::uint32_t ticket = job.ticket;
  state.job_workers.store(1, std::memory_order_relaxed);
  job.fn.call(job.fn.context);
  // The job's memory belongs to the caller again from here on.
  state.jobs_done.value.store(ticket, std::memory_order_seq_cst);
  if (state.caller_sleeping.value.load(std::memory_order_seq_cst) != 0) futex_wake_all(state.jobs_done.value);
}

// Jobs are taken by the first worker only: a small batch then always runs on
// the same core, whose caches still hold the weights from the previous call,
// instead of on whichever worker won the race. The others help with batches.
template <bool TakesJobs>
void* worker_main(void* arg) {
  State& state = *static_cast<State*>(arg);
  current_pool = &state;
  // Acquire-release: a worker may take the seat of one started after it, whose
  // block the starting thread wrote before that start; the chain of seat
  // claims carries that write to it.
  const std::size_t seat = state.next_seat.fetch_add(1, std::memory_order_acq_rel);
  current_scratch = state.scratch != nullptr ? state.scratch[seat].get() : nullptr;
  // Starting from the initial epoch, not the current one, means a worker that
  // is scheduled late still sees a job posted before it first ran.
  std::uint32_t seen = 0;
  for (;;) {
    seen = wait_for_news(state, seen);
    if (state.stopping.load(std::memory_order_acquire)) break;
    if constexpr (TakesJobs) {
      if (Job* job = state.pending_job.exchange(nullptr, std::memory_order_acq_rel)) run_job(state, *job);
    }
    help_with_batch(state);
  }
  current_pool = nullptr;
  current_scratch = nullptr;
  release_ref(&state);
  return nullptr;
}

void stop(State& state) {
  state.stopping.store(true, std::memory_order_seq_cst);
  announce(state, /*wake_always=*/true);
}

}  // namespace

std::optional<WorkerPool> WorkerPool::start(std::size_t threads, int& error, std::size_t scratch_bytes) {
  // Without a worker, a posted job would wait forever.
  if (threads == 0) fatal("a worker pool needs at least one thread");
  State* state = new (std::nothrow) State(threads);
  if (state == nullptr) fatal_allocation(sizeof(State));
  if (scratch_bytes != 0) {
    state->scratch.reset(new (std::nothrow) ScratchBlock[threads]);
    if (state->scratch == nullptr) fatal_allocation(threads * sizeof(ScratchBlock));
  }
  for (std::size_t i = 0; i < threads; ++i) {
    // Each block is its own allocation: untouched, it costs address space only.
    if (state->scratch != nullptr) state->scratch[i] = ScratchBlock::allocate(scratch_bytes);
    state->refs.fetch_add(1, std::memory_order_relaxed);
    pthread_t thread;
    const int failed = pthread_create(&thread, nullptr, i == 0 ? worker_main<true> : worker_main<false>, state);
    if (failed != 0) {
      state->refs.fetch_sub(1, std::memory_order_relaxed);
      stop(*state);
      release_ref(state);
      error = failed;
      return std::nullopt;
    }
    pthread_detach(thread);
  }
  return WorkerPool(state);
}

void* WorkerPool::scratch() noexcept { return current_scratch; }

WorkerPool::~WorkerPool() {
  if (state_ == nullptr) return;
  stop(*state_);
  release_ref(state_);
}

std::size_t WorkerPool::thread_count() const noexcept { return state_->thread_count; }

void WorkerPool::run_inside_erased(JobRef fn) const {
  State& state = *state_;
  if (current_pool == &state) {
    fn.call(fn.context);
    return;
  }
  std::lock_guard<std::mutex> one_job_at_a_time(state.submit);
  Job job{fn, ++state.jobs_posted};
  state.pending_job.store(&job, std::memory_order_release);
  announce(state);

  const std::uint64_t posted = __rdtsc();
  auto finished = [&] { return state.jobs_done.value.load(std::memory_order_acquire) == job.ticket; };
  // The caller has a core to spin on if there are fewer workers than cores,
  // or if the last job kept at least two cores free of workers (one more than
  // the spinning caller itself may have kept a worker off): a job like it will
  // likely leave one free again.
  const bool caller_has_a_core =
      state.thread_count < state.cpus || (state.cpus >= 2 && state.last_job_workers <= state.cpus - 2);
  if (!spin_until(finished, caller_spin_budget(state.last_job_ticks, caller_has_a_core), state.crowded)) {
    state.caller_sleeping.value.store(1, std::memory_order_seq_cst);
    std::uint32_t seen;
    while ((seen = state.jobs_done.value.load(std::memory_order_seq_cst)) != job.ticket) {
      futex_wait(state.jobs_done.value, seen);
    }
    state.caller_sleeping.value.store(0, std::memory_order_relaxed);
  }
  state.last_job_ticks = std::max<std::uint64_t>(__rdtsc() - posted, 1);
  state.last_job_workers = state.job_workers.load(std::memory_order_relaxed);
}

void WorkerPool::for_each_range_erased(std::size_t n, std::size_t grain, RangeRef fn) const {
  State& state = *state_;
  grain = std::max<std::size_t>(grain, 1);
  if (current_pool != &state) {
    run_inside([&] { for_each_range_erased(n, grain, fn); });
    return;
  }
  if (inside_range) {
    for (std::size_t begin = 0; begin < n; begin += std::min(grain, n - begin)) {
      fn.call(fn.context, begin, begin + std::min(grain, n - begin));
    }
    return;
  }
  if (n == 0) return;
  if (n <= grain) {
    // A single range: waking the other workers would cost more than it runs.
    inside_range = true;
    fn.call(fn.context, 0, n);
    inside_range = false;
    return;
  }

  Batch batch;
  batch.fn = fn;
  batch.n = n;
  batch.grain = std::min(grain, n);
  batch.workers = state.thread_count;
  batch.remaining.store(n, std::memory_order_relaxed);
  state.batch.store(&batch, std::memory_order_seq_cst);
  announce(state);
  work_on(batch);

  auto finished = [&] { return batch.done.value.load(std::memory_order_acquire) != 0; };
  if (!spin_until(finished, WORKER_SPIN_TICKS)) {
    batch.publisher_sleeping.value.store(1, std::memory_order_seq_cst);
    while (batch.done.value.load(std::memory_order_seq_cst) == 0) futex_wait(batch.done.value, 0);
  }
  // Withdraw the batch, then wait for the workers that may still be looking
  // at it: every chunk is finished, so they are only on their way out.
  state.batch.store(nullptr, std::memory_order_seq_cst);
  const std::size_t claimers = batch.claimers.load(std::memory_order_relaxed);
  if (claimers > state.job_workers.load(std::memory_order_relaxed)) {
    state.job_workers.store(claimers, std::memory_order_relaxed);
  }
  auto unused = [&] { return state.batch_users.load(std::memory_order_seq_cst) == 0; };
  while (!spin_until(unused, CALLER_SPIN_TICKS)) sched_yield();
}

}  // namespace zarn::dlinear
