// Start, seats and stop: the worker threads, the scratch block each takes,
// their two loops (the job taker's and the helpers'), and how they end.

#include "pool/worker_pool.hpp"

#include <pthread.h>
#include <sched.h>

#include <new>

#include "base/fatal.hpp"
#include "pool/pool_ranges.hpp"
#include "pool/pool_state.hpp"
#include "pool/pool_wait.hpp"

namespace zarn::pool {

constinit thread_local const State* current_pool = nullptr;
constinit thread_local bool inside_range = false;
constinit thread_local void* current_scratch = nullptr;

namespace {

std::size_t usable_cpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  return static_cast<std::size_t>(CPU_COUNT(&set));
}

void release_ref(State* state) {
  if (state->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete state;
}

void take_seat(State& state) {
  current_pool = &state;
  // Acquire-release: a worker may take the seat of one started after it, whose
  // block the starting thread wrote before that start; the chain of seat
  // claims carries that write to it.
  const std::size_t seat = state.next_seat.fetch_add(1, std::memory_order_acq_rel);
  current_scratch = state.scratch != nullptr ? state.scratch[seat].get() : nullptr;
}

void leave(State& state) {
  current_pool = nullptr;
  current_scratch = nullptr;
  release_ref(&state);
}

// Both loops start from the signals' initial values, not their current ones,
// so a worker that is scheduled late still sees a job or a batch posted before
// it first ran. Each spins from the end of its last piece of work.
void* job_taker_main(void* arg) {
  State& state = *static_cast<State*>(arg);
  take_seat(state);
  std::uint32_t seen = 0;
  std::uint64_t idle_since = spin::now();
  for (;;) {
    seen = wait_for_job(state, seen, idle_since);
    if (state.stopping.load(std::memory_order_acquire)) break;
    if (Job* job = state.pending_job.exchange(nullptr, std::memory_order_acq_rel)) {
      run_job(state, *job);
      idle_since = spin::now();
    }
  }
  leave(state);
  return nullptr;
}

void* helper_main(void* arg) {
  State& state = *static_cast<State*>(arg);
  take_seat(state);
  std::uint32_t seen = 0;
  std::uint64_t idle_since = spin::now();
  for (;;) {
    seen = wait_for_batch(state, seen, idle_since);
    if (state.stopping.load(std::memory_order_acquire)) break;
    if (help_with_batch(state)) idle_since = spin::now();
  }
  leave(state);
  return nullptr;
}

}  // namespace

std::optional<WorkerPool> WorkerPool::start(std::size_t threads, int& error, std::size_t scratch_bytes) {
  // Without a worker, a posted job would wait forever.
  if (threads == 0) fatal("a worker pool needs at least one thread");
  State* state = new (std::nothrow) State(threads, usable_cpus());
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
    const int failed = pthread_create(&thread, nullptr, i == 0 ? job_taker_main : helper_main, state);
    if (failed != 0) {
      state->refs.fetch_sub(1, std::memory_order_relaxed);
      wake_all_to_stop(*state);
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
  wake_all_to_stop(*state_);
  release_ref(state_);
}

std::size_t WorkerPool::thread_count() const noexcept { return state_->thread_count; }

WorkerPool::Probe WorkerPool::probe() const noexcept {
  const State& state = *state_;
  return Probe{state.helper_wakeups.load(std::memory_order_relaxed), state.helper_joins.load(std::memory_order_relaxed),
               state.helpers_asleep.load(std::memory_order_relaxed),
               state.taker_wakeups.load(std::memory_order_relaxed),
               state.taker_sleeping.value.load(std::memory_order_relaxed) != 0};
}

}  // namespace zarn::pool
