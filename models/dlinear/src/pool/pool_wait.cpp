// Waiting and waking: the job hand-over from a caller to the job taker and
// back, the wake-up of the helpers a batch can use, and stop.
//
// Sleeping without a lost wake-up. A sleeper announces itself (a flag or a
// count, seq_cst) and then reads its word again (seq_cst) before futex_wait;
// a waker stores the word (seq_cst) and then reads the announcement (seq_cst).
// In the single total order of seq_cst operations one of the two reads comes
// second and sees the other side's store: either the waker sees the sleeper
// and wakes it, or the sleeper sees the new word and does not sleep. A wake
// that reaches the kernel before the sleeper does is not lost either, because
// futex_wait compares the word with the value the sleeper last saw.
//
// The job hand-over, caller C to job taker T and back:
//   1. C writes the Job (its function, its ticket) and, before that, whatever
//      the function reads (for predict: the batch's arrays), then stores the
//      Job's address into pending_job (release) and bumps job_signal.
//   2. T's exchange of pending_job (acquire) reads that store, so all of 1
//      happens before T runs the job. job_signal only tells T when to look.
//   3. T stores the job's ticket into jobs_done (seq_cst, so release) after
//      the job has returned, and so after everything it did, every helper's
//      ranges included (pool_ranges.cpp: the last range's finish happens before
//      the end of for_each_range).
//   4. C's load of jobs_done (acquire) that reads its ticket synchronises with
//      3: C returns from run_inside seeing every forecast.

#include <algorithm>
#include <mutex>

#include "pool/futex.hpp"
#include "pool/pool_wait.hpp"

namespace zarn::pool {
namespace {

std::uint64_t caller_spin_budget(std::uint64_t last_job_ticks, bool caller_has_a_core) {
  // When the job keeps a worker on every core busy, a spinning caller takes
  // turns with one of them, which then falls behind the others.
  if (!caller_has_a_core) return 0;
  if (last_job_ticks > CALLER_SHORT_JOB_TICKS) return CALLER_SPIN_TICKS;
  return std::max(CALLER_JOB_SPIN_TICKS, last_job_ticks + last_job_ticks / 2);
}

}  // namespace

std::uint32_t wait_for_job(State& state, std::uint32_t seen, std::uint64_t idle_since) {
  std::uint32_t now = seen;
  auto changed = [&] { return (now = state.job_signal.value.load(std::memory_order_acquire)) != seen; };
  if (spin_until(changed, idle_since, WORKER_SPIN_TICKS, state.crowded)) return now;
  state.taker_sleeping.value.store(1, std::memory_order_seq_cst);
  bool slept = false;
  while ((now = state.job_signal.value.load(std::memory_order_seq_cst)) == seen) {
    futex_wait(state.job_signal.value, seen);
    slept = true;
  }
  state.taker_sleeping.value.store(0, std::memory_order_relaxed);
  if (slept) state.taker_wakeups.fetch_add(1, std::memory_order_relaxed);
  return now;
}

// A helper counts itself among the spinning ones while it spins, so that a
// publisher wakes sleepers only for the places spinners do not cover. A
// spinner whose budget runs out just after a publisher counted it still sees
// that publisher's batch: its seq_cst decrement comes after the publisher's
// count, and so after the publisher's bump of batch_signal, which its own
// seq_cst load of the word then reads before it sleeps.
std::uint32_t wait_for_batch(State& state, std::uint32_t seen, std::uint64_t idle_since) {
  std::uint32_t now = seen;
  auto changed = [&] { return (now = state.batch_signal.value.load(std::memory_order_acquire)) != seen; };
  state.helpers_spinning.fetch_add(1, std::memory_order_seq_cst);
  const bool news = spin_until(changed, idle_since, WORKER_SPIN_TICKS, state.crowded);
  state.helpers_spinning.fetch_sub(1, std::memory_order_seq_cst);
  if (news) return now;
  state.helpers_asleep.fetch_add(1, std::memory_order_seq_cst);
  bool slept = false;
  while ((now = state.batch_signal.value.load(std::memory_order_seq_cst)) == seen) {
    futex_wait(state.batch_signal.value, seen);
    slept = true;
  }
  state.helpers_asleep.fetch_sub(1, std::memory_order_relaxed);
  if (slept) state.helper_wakeups.fetch_add(1, std::memory_order_relaxed);
  return now;
}

void announce_batch(State& state, std::size_t places) {
  if (places == 0) return;
  state.batch_signal.value.fetch_add(1, std::memory_order_seq_cst);
  const std::size_t spinning = state.helpers_spinning.load(std::memory_order_seq_cst);
  if (spinning >= places || state.helpers_asleep.load(std::memory_order_seq_cst) == 0) return;
  // The kernel wakes at most this many; any sleeper it picks that then finds
  // every place taken goes back to sleep.
  futex_wake(state.batch_signal.value, places - spinning);
}

void wait_until_done(Batch& batch, bool yield) {
  auto finished = [&] { return batch.done.value.load(std::memory_order_acquire) != 0; };
  if (spin_for(finished, WORKER_SPIN_TICKS, yield)) return;
  batch.publisher_sleeping.value.store(1, std::memory_order_seq_cst);
  while (batch.done.value.load(std::memory_order_seq_cst) == 0) futex_wait(batch.done.value, 0);
}

void mark_done(Batch& batch) {
  batch.done.value.store(1, std::memory_order_seq_cst);
  if (batch.publisher_sleeping.value.load(std::memory_order_seq_cst) != 0) futex_wake(batch.done.value, 1);
}

void wake_all_to_stop(State& state) {
  state.stopping.store(true, std::memory_order_seq_cst);
  state.job_signal.value.fetch_add(1, std::memory_order_seq_cst);
  futex_wake_all(state.job_signal.value);
  state.batch_signal.value.fetch_add(1, std::memory_order_seq_cst);
  futex_wake_all(state.batch_signal.value);
}

void run_job(State& state, Job& job) {
  const std::uint32_t ticket = job.ticket;
  state.job_workers.store(1, std::memory_order_relaxed);
  job.fn.call(job.fn.context);
  // The job's memory belongs to the caller again from here on. One caller
  // waits at a time (the others wait for the submit lock), so one wake-up.
  state.jobs_done.value.store(ticket, std::memory_order_seq_cst);
  if (state.caller_sleeping.value.load(std::memory_order_seq_cst) != 0) futex_wake(state.jobs_done.value, 1);
}

void WorkerPool::run_inside_erased(JobRef fn) const {
  State& state = *state_;
  if (current_pool == &state) {
    fn.call(fn.context);
    return;
  }
  std::lock_guard<std::mutex> one_job_at_a_time(state.submit);
  Job job{fn, ++state.jobs_posted};
  state.pending_job.store(&job, std::memory_order_release);
  // Only the job taker waits on job_signal: whatever the thread count, a
  // job wakes one thread, and none when the taker is still spinning.
  state.job_signal.value.fetch_add(1, std::memory_order_seq_cst);
  if (state.taker_sleeping.value.load(std::memory_order_seq_cst) != 0) futex_wake(state.job_signal.value, 1);

  const std::uint64_t posted = spin::now();
  auto finished = [&] { return state.jobs_done.value.load(std::memory_order_acquire) == job.ticket; };
  // The caller has a core to spin on if there are fewer workers than cores,
  // or if the last job kept at least two cores free of workers (one more than
  // the spinning caller itself may have kept a worker off): a job like it will
  // likely leave one free again.
  const bool caller_has_a_core =
      state.thread_count < state.cpus || (state.cpus >= 2 && state.last_job_workers <= state.cpus - 2);
  if (!spin_for(finished, caller_spin_budget(state.last_job_ticks, caller_has_a_core), state.crowded)) {
    state.caller_sleeping.value.store(1, std::memory_order_seq_cst);
    std::uint32_t seen;
    while ((seen = state.jobs_done.value.load(std::memory_order_seq_cst)) != job.ticket) {
      futex_wait(state.jobs_done.value, seen);
    }
    state.caller_sleeping.value.store(0, std::memory_order_relaxed);
  }
  state.last_job_ticks = std::max<std::uint64_t>(spin::now() - posted, 1);
  state.last_job_workers = state.job_workers.load(std::memory_order_relaxed);
}

}  // namespace zarn::pool
