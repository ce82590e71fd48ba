#pragma once
// Waiting and waking (pool_wait.cpp): how each thread of a pool waits for
// the next thing it has to do, and how whoever hands it that thing wakes it.
// Every wait spins first (a store from another core arrives in well under a
// microsecond; a futex wake-up costs tens) and sleeps once its budget is out.

#include <sched.h>

#include <cstddef>
#include <cstdint>

#include "pool/pool_state.hpp"
#include "pool/spin.hpp"

namespace zarn::pool {

// Spins until `ready()` or until `budget` ticks have passed since `since`;
// says whether it got ready. A waiter that may share its core with a runnable
// thread yields between rounds: with as many workers as cores the caller
// shares a core with one of them, and a waiter that held on to its core would
// make the other wait for a scheduler tick. Yielding costs a system call per
// round (a few microseconds per call), so a pool with a core for every thread
// does not.
template <class Ready>
bool spin_until(Ready ready, std::uint64_t since, std::uint64_t budget, bool yield = false) {
  do {
    for (int i = 0; i < 16; ++i) {
      if (ready()) return true;
      spin::pause();
    }
    if (yield) sched_yield();
  } while (spin::now() - since < budget);
  return ready();
}

template <class Ready>
bool spin_for(Ready ready, std::uint64_t budget, bool yield = false) {
  return spin_until(ready, spin::now(), budget, yield);
}

// The job taker's wait for a job (or stop): spins until WORKER_SPIN_TICKS
// after `idle_since`, then sleeps. Returns job_signal's new value.
std::uint32_t wait_for_job(State& state, std::uint32_t seen, std::uint64_t idle_since);

// A helper's wait for a batch (or stop), the same way on batch_signal.
std::uint32_t wait_for_batch(State& state, std::uint32_t seen, std::uint64_t idle_since);

// Called by the publisher once state.batch points to a batch with `places`
// places for helpers: spinning helpers see it, and as many sleeping ones are
// woken as there are places the spinning ones do not cover. Nobody is woken for
// a batch without places.
void announce_batch(State& state, std::size_t places);

// The publisher's wait for the end of its batch, once it has no range left to
// claim (yielding between spin rounds in a crowded pool), and the store that
// ends it, by whichever thread finishes last.
void wait_until_done(Batch& batch, bool yield);
void mark_done(Batch& batch);

// Tells every worker, asleep or not, to look at `stopping`.
void wake_all_to_stop(State& state);

// Runs a job taken from pending_job and hands its end back to its caller.
void run_job(State& state, Job& job);

}  // namespace zarn::pool
