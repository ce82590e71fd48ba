// Start, seats and stop: the worker threads, the scratch block each takes,
// their two loops (the job taker's and the helpers'), and how they end.

#include "pool/worker_pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <new>

#include "base/fatal.hpp"
#include "pool/cpu_affinity.hpp"
#include "pool/pool_ranges.hpp"
#include "pool/pool_seams.hpp"
#include "pool/pool_state.hpp"
#include "pool/pool_wait.hpp"

namespace zarn::pool {

constinit thread_local const State* current_pool = nullptr;
constinit thread_local bool inside_range = false;
constinit thread_local void* current_scratch = nullptr;

ThreadCreate thread_create = pthread_create;

namespace {

// The cores of a pinned pool: the distinct CPUs among its caller's (the
// list's first) and its workers'.
std::size_t pinned_cores(std::size_t threads, std::span<const std::size_t> cpus) {
  const std::span<const std::size_t> used = cpus.first(std::min(threads + 1, cpus.size()));
  CpuSet set(*std::max_element(used.begin(), used.end()) + 1);
  for (const std::size_t cpu : used) set.add(cpu);
  return set.count();
}

void take_seat(State& state) {
  current_pool = &state;
  // Acquire-release: a worker may take the seat of one started after it, whose
  // block the starting thread wrote before that start; the chain of seat
  // claims carries that write to it.
  const std::size_t seat = state.next_seat.fetch_add(1, std::memory_order_acq_rel);
  current_scratch = state.scratch != nullptr ? state.scratch[seat].get() : nullptr;
}

void leave() {
  current_pool = nullptr;
  current_scratch = nullptr;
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
  leave();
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
  leave();
  return nullptr;
}

// Worker i on its CPU of the list, if any, from its first instruction on.
int start_worker(State& state, std::size_t i, std::span<const std::size_t> cpus) {
  void* (*const main)(void*) = i == 0 ? job_taker_main : helper_main;
  if (cpus.empty()) return thread_create(&state.threads[i], nullptr, main, &state);
  pthread_attr_t attributes;
  int failed = pthread_attr_init(&attributes);
  if (failed != 0) return failed;
  const std::size_t cpu = cpus[(i + 1) % cpus.size()];
  CpuSet set(cpu + 1);
  set.add(cpu);
  failed = pthread_attr_setaffinity_np(&attributes, set.bytes(), set.get());
  if (failed == 0) failed = thread_create(&state.threads[i], &attributes, main, &state);
  pthread_attr_destroy(&attributes);
  return failed;
}

// Every worker, asleep or spinning, leaves its loop: wake_all_to_stop stores
// `stopping` before it bumps both signals, so a worker whose acquire load
// reads a bump (a spinner at once, a sleeper once woken, or before it sleeps:
// pool_wait.cpp) then reads `stopping` true. Each join synchronises with the
// end of its thread, so once the first `started` are joined no thread of the
// pool runs or reads the state, which goes with them.
void stop(State* state, std::size_t started) {
  wake_all_to_stop(*state);
  for (std::size_t i = 0; i < started; ++i) pthread_join(state->threads[i], nullptr);
  delete state;
}

}  // namespace

std::optional<WorkerPool> WorkerPool::start(std::size_t threads, int& error, std::size_t scratch_bytes,
                                            std::span<const std::size_t> cpus) {
  // Without a worker, a posted job would wait forever.
  if (threads == 0) fatal("a worker pool needs at least one thread");
  const std::size_t cores = cpus.empty() ? usable_cpus() : pinned_cores(threads, cpus);
  State* state = new (std::nothrow) State(threads, cores);
  if (state == nullptr) fatal_allocation(sizeof(State));
  state->threads.reset(new (std::nothrow) pthread_t[threads]);
  if (state->threads == nullptr) fatal_allocation(threads * sizeof(pthread_t));
  if (scratch_bytes != 0) {
    state->scratch.reset(new (std::nothrow) ScratchBlock[threads]);
    if (state->scratch == nullptr) fatal_allocation(threads * sizeof(ScratchBlock));
  }
  for (std::size_t i = 0; i < threads; ++i) {
    // Each block is its own allocation: untouched, it costs address space only.
    if (state->scratch != nullptr) state->scratch[i] = ScratchBlock::allocate(scratch_bytes);
    const int failed = start_worker(*state, i, cpus);
    if (failed != 0) {
      stop(state, i);
      error = failed;
      return std::nullopt;
    }
  }
  return WorkerPool(state);
}

void* WorkerPool::scratch() noexcept { return current_scratch; }

WorkerPool::~WorkerPool() {
  if (state_ == nullptr) return;
  // A worker would wait for itself to exit.
  if (current_pool == state_) fatal("a worker pool released by one of its own workers");
  stop(state_, state_->thread_count);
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
