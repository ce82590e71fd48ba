// Ranges and claims: how a for-each cuts its index range, how many helpers it
// can use, and how it is published to them, run and withdrawn.
//
// A for-each runs on the job taker, which publishes it as a Batch on its own
// stack, claims ranges of it like any helper, and returns once every range is
// done and no helper looks at the Batch any more.
//
// Publication to each helper's read of the batch:
//   The publisher fills the Batch (function, n, grain, workers, places,
//   cursor, remaining) and then stores its address into state.batch
//   (release). A helper counts itself into batch_users and then loads
//   state.batch (both seq_cst; the load acquires): reading the publisher's
//   store, it sees the filled Batch and, through the job hand-over
//   (pool_wait.cpp), everything the caller wrote before run_inside.
//   batch_signal only tells helpers when to look; it carries no data.
// Claims need no ordering of their own: the cursor's compare-and-swap makes
//   every range go to one thread (one modification order), and what a range
//   reads is already visible through the publication.
// The last range's finish to the caller's return:
//   After its last range, every thread subtracts what it finished from
//   remaining with one acq_rel read-modify-write. Those subtractions form one
//   release sequence, so the thread whose subtraction reaches 0 has acquired
//   every other thread's ranges; it stores done (seq_cst, so release), and the
//   publisher's acquire load of done reads that store. Every range thus
//   happens before the publisher returns from for_each_range, and the
//   publisher's store of the job's ticket then carries them to the caller.
// Withdrawal:
//   The publisher stores null into state.batch and then waits until it reads
//   0 in batch_users (both seq_cst). A helper that counted itself in before
//   that read is waited for; one that counted itself in after it loads
//   state.batch after the null store in the seq_cst order and sees null. So no
//   helper touches the Batch once its publisher's frame is gone.

#include <algorithm>

#include "pool/pool_ranges.hpp"
#include "pool/pool_wait.hpp"

namespace zarn::pool {
namespace {

// Windows of a claim: an even share of what is left, in whole pairs of
// grains, so the first claims are long (few claims, long streams for the
// kernel); once no more than a grain per worker is left, single grains, so
// the workers finish within about one grain of each other while few ranges
// run as a lone grain. The length depends on what is left alone, so the
// sequence of ranges is the same whichever thread claims each.
std::size_t claim_length(std::size_t left, std::size_t grain, std::size_t workers) {
  if (left <= grain * workers) return std::min(grain, left);
  const std::size_t pair = 2 * grain;
  const std::size_t share = left / (2 * workers) / pair * pair;
  return std::min(std::max(share, pair), left);
}

// Helpers a batch of n > 0 indices can use: its ranges beyond the first, and
// no more than workers - 1. Counts at most `workers` ranges of the sequence.
std::size_t places_for(std::size_t n, std::size_t grain, std::size_t workers) {
  std::size_t ranges = 0;
  for (std::size_t begin = 0; begin < n && ranges < workers; ++ranges) {
    begin += claim_length(n - begin, grain, workers);
  }
  return ranges - 1;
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
  if (finished != 0 && batch.remaining.fetch_sub(finished, std::memory_order_acq_rel) == finished) mark_done(batch);
}

}  // namespace

bool help_with_batch(State& state) {
  state.batch_users.fetch_add(1, std::memory_order_seq_cst);
  bool helped = false;
  if (Batch* batch = state.batch.load(std::memory_order_seq_cst)) {
    // A helper that finds every place taken (a spinner came first, or it woke
    // for an earlier batch) leaves the batch to those that have one.
    if (batch->joined.fetch_add(1, std::memory_order_relaxed) < batch->places) {
      helped = true;
      work_on(*batch);
      // A helper out of work stays awake until the whole batch is done (within
      // a bound), so that its spin before sleeping is counted from the end of
      // the call: one that ran dry early would otherwise sleep through the
      // short gap before the next call and cost that call a futex wake-up.
      spin_for([&] { return batch->done.value.load(std::memory_order_acquire) != 0; }, WORKER_DONE_SPIN_TICKS,
               state.crowded);
    }
  }
  state.batch_users.fetch_sub(1, std::memory_order_seq_cst);
  return helped;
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
  grain = std::min(grain, n);  // grain x workers stays far from overflow

  const std::size_t workers = state.batch_workers;
  const std::size_t places = places_for(n, grain, workers);
  if (places == 0) {
    // A single range, or a single core: the job taker runs it alone, and no
    // other worker hears of it.
    inside_range = true;
    for (std::size_t begin = 0; begin < n;) {
      const std::size_t end = begin + claim_length(n - begin, grain, workers);
      fn.call(fn.context, begin, end);
      begin = end;
    }
    inside_range = false;
    return;
  }

  Batch batch;
  batch.fn = fn;
  batch.n = n;
  batch.grain = grain;
  batch.workers = workers;
  batch.places = places;
  batch.remaining.store(n, std::memory_order_relaxed);
  state.batch.store(&batch, std::memory_order_release);
  announce_batch(state, places);
  work_on(batch);
  wait_until_done(batch, state.crowded);

  // Withdraw the batch, then wait for the helpers that may still be looking
  // at it: every range is finished, so they are only on their way out.
  state.batch.store(nullptr, std::memory_order_seq_cst);
  auto unused = [&] { return state.batch_users.load(std::memory_order_seq_cst) == 0; };
  while (!spin_for(unused, CALLER_SPIN_TICKS)) sched_yield();
  const std::size_t claimers = batch.claimers.load(std::memory_order_relaxed);
  if (claimers > state.job_workers.load(std::memory_order_relaxed)) {
    state.job_workers.store(claimers, std::memory_order_relaxed);
  }
  state.helper_joins.fetch_add(std::min(batch.joined.load(std::memory_order_relaxed), places),
                               std::memory_order_relaxed);
}

}  // namespace zarn::pool
