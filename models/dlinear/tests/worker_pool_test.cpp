// The fork-join pool on its own: coverage of the index range, where work
// runs, which workers a call wakes, thread counts, start and stop, and idle
// behaviour.

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "pool/pool_seams.hpp"
#include "pool/worker_pool.hpp"
#include "test_support.hpp"

namespace zarn::dlinear::test {
namespace {

using namespace std::chrono_literals;

WorkerPool start_pool(std::size_t threads) {
  int error = 0;
  std::optional<WorkerPool> pool = WorkerPool::start(threads, error);
  if (!pool) {
    ADD_FAILURE() << "cannot start " << threads << " threads: error " << error;
    std::abort();
  }
  return std::move(*pool);
}

std::size_t usable_cpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  return static_cast<std::size_t>(CPU_COUNT(&set));
}

// Threads that ran something, and how many times they did.
struct ThreadLog {
  std::mutex mutex;
  std::multiset<std::thread::id> runs;
  void add() {
    std::lock_guard<std::mutex> lock(mutex);
    runs.insert(std::this_thread::get_id());
  }
  std::size_t threads() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::set<std::thread::id>(runs.begin(), runs.end()).size();
  }
};

struct RangeCase {
  std::size_t threads, n, grain;
};

TEST(WorkerPool, ForEachRangeRunsEveryIndexOnceInWholeGrainsThatShrinkToOne) {
  const RangeCase cases[] = {{2, 0, 1},   {2, 1, 1},     {8, 1, 1},  {3, 1000, 1}, {4, 1000, 7},
                             {3, 5, 100}, {16, 257, 16}, {2, 10, 0}, {5, 64, 64},  {15, 4096, 8}};
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.threads << " threads, n " << c.n << ", grain " << c.grain);
    WorkerPool pool = start_pool(c.threads);
    std::vector<std::atomic<int>> hits(c.n);
    std::mutex mutex;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    pool.run_inside([&] {
      pool.for_each_range(c.n, c.grain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) hits[i].fetch_add(1);
        std::lock_guard<std::mutex> lock(mutex);
        ranges.emplace_back(begin, end);
      });
    });
    for (std::size_t i = 0; i < c.n; ++i) ASSERT_EQ(hits[i].load(), 1) << "index " << i;
    const std::size_t grain = std::max<std::size_t>(c.grain, 1);
    std::sort(ranges.begin(), ranges.end());
    for (std::size_t k = 0; k < ranges.size(); ++k) {
      const auto [begin, end] = ranges[k];
      ASSERT_LT(begin, end);
      EXPECT_EQ(begin % grain, 0u);
      if (end != c.n) {
        EXPECT_EQ((end - begin) % grain, 0u);
      }
      // Claims never grow, and the last whole one is a single grain.
      if (k > 0) {
        EXPECT_LE(end - begin, ranges[k - 1].second - ranges[k - 1].first);
      }
    }
    if (c.n > grain) {
      const auto [begin, end] = ranges.back();
      EXPECT_LE(end - begin, grain);
    }
  }
  // A long batch is not cut into single grains throughout.
  WorkerPool pool = start_pool(4);
  std::atomic<std::size_t> claims{0};
  pool.for_each_range(100000, 8, [&](std::size_t, std::size_t) { claims.fetch_add(1); });
  EXPECT_LT(claims.load(), 100000u / 8 / 10);
}

TEST(WorkerPool, RunInsideRunsOnAWorkerWhileTheCallerWaits) {
  WorkerPool pool = start_pool(3);
  const auto caller = std::this_thread::get_id();
  std::thread::id job_thread, nested_thread;
  bool finished = false;
  pool.run_inside([&] {
    job_thread = std::this_thread::get_id();
    std::this_thread::sleep_for(20ms);
    pool.run_inside([&] { nested_thread = std::this_thread::get_id(); });
    finished = true;
  });
  EXPECT_TRUE(finished);
  EXPECT_NE(job_thread, caller);
  EXPECT_EQ(nested_thread, job_thread) << "run_inside on a worker of the same pool runs at once";
}

TEST(WorkerPool, ForEachOutsideThePoolRunsOnWorkersAndNestedForEachRunsInOrder) {
  WorkerPool pool = start_pool(4);
  const auto caller = std::this_thread::get_id();
  std::atomic<int> on_caller{0};
  std::vector<std::pair<std::size_t, std::size_t>> nested;
  std::thread::id outer_thread, nested_thread;
  pool.for_each_range(40, 1, [&](std::size_t begin, std::size_t end) {
    if (std::this_thread::get_id() == caller) on_caller.fetch_add(1);
    if (begin > 17 || end <= 17) return;
    outer_thread = std::this_thread::get_id();
    pool.for_each_range(5, 2, [&](std::size_t b, std::size_t e) {
      nested_thread = std::this_thread::get_id();
      nested.emplace_back(b, e);
    });
  });
  EXPECT_EQ(on_caller.load(), 0);
  EXPECT_EQ(nested, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 2}, {2, 4}, {4, 5}}));
  EXPECT_EQ(nested_thread, outer_thread);
}

// What a call costs must not grow with the thread count: a job, and a batch of
// one range, wake the job taker at most; helpers that sleep stay asleep
// however many calls pass, also when the taker itself has to be woken.
TEST(WorkerPool, JobsAndOneRangeBatchesWakeNoHelper) {
  const std::size_t baseline = thread_baseline();
  for (const std::size_t threads : {2, 64, 600}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    WorkerPool pool = start_pool(threads);
    ASSERT_TRUE(wait_until_asleep(pool, 10s));
    const WorkerPool::Probe before = pool.probe();
    ThreadLog log;
    std::atomic<std::size_t> indices{0};
    for (int call = 0; call < 300; ++call) {
      if (call % 100 == 50) {
        ASSERT_TRUE(wait_until_asleep(pool, 10s));
      }
      const std::size_t n = static_cast<std::size_t>(call) % 5;  // no range, or one of a grain of 4
      pool.run_inside([&] {
        pool.for_each_range(n, 4, [&](std::size_t begin, std::size_t end) {
          indices.fetch_add(end - begin);
          log.add();
        });
      });
      pool.run_inside([] {});
    }
    const WorkerPool::Probe after = pool.probe();
    EXPECT_EQ(after.helper_wakeups - before.helper_wakeups, 0u);
    EXPECT_EQ(after.helper_joins - before.helper_joins, 0u);
    EXPECT_EQ(after.helpers_asleep, threads - 1);
    EXPECT_GE(after.taker_wakeups - before.taker_wakeups, 4u) << "the taker slept before calls 0, 50, 150 and 250";
    EXPECT_EQ(indices.load(), 60u * (1 + 2 + 3 + 4));
    EXPECT_EQ(log.threads(), 1u) << "one-range batches all run on the job taker";
  }
  EXPECT_TRUE(wait_for_thread_count(baseline, 10s)) << "sleeping workers did not all stop";
}

// A batch of R ranges can use R - 1 helpers, and no more than one thread per
// core: the pool wakes no more than that, whatever its thread count.
TEST(WorkerPool, ABatchWakesNoMoreHelpersThanItHasRangesBeyondTheFirst) {
  const std::size_t baseline = thread_baseline();
  const std::size_t cpus = usable_cpus();
  const RangeCase cases[] = {{64, 2, 1}, {64, 3, 1}, {64, 5, 2}, {64, 16, 4}, {64, 1000, 1}, {600, 4096, 4}};
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.threads << " threads, n " << c.n << ", grain " << c.grain);
    WorkerPool pool = start_pool(c.threads);
    ASSERT_TRUE(wait_until_asleep(pool, 10s));
    const WorkerPool::Probe before = pool.probe();
    ThreadLog log;
    std::vector<std::atomic<int>> hits(c.n);
    pool.for_each_range(c.n, c.grain, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) hits[i].fetch_add(1);
      log.add();
    });
    for (std::size_t i = 0; i < c.n; ++i) ASSERT_EQ(hits[i].load(), 1) << "index " << i;
    const std::size_t ranges = log.runs.size();
    const std::size_t most_helpers = std::min(ranges, cpus) - 1;
    const WorkerPool::Probe after = pool.probe();
    EXPECT_LE(after.helper_wakeups - before.helper_wakeups, most_helpers) << ranges << " ranges, " << cpus << " cores";
    EXPECT_LE(after.helper_joins - before.helper_joins, most_helpers) << ranges << " ranges, " << cpus << " cores";
    EXPECT_LE(log.threads(), most_helpers + 1);
  }
  EXPECT_TRUE(wait_for_thread_count(baseline, 10s)) << "sleeping workers did not all stop";
}

// The wake-up a batch needs does arrive: each of two ranges waits for the
// other to start, so they only finish if a sleeping helper was woken for one.
TEST(WorkerPool, ASleepingHelperIsWokenForTheSecondRange) {
  if (usable_cpus() < 2) GTEST_SKIP() << "on one core a batch runs on the job taker alone";
  WorkerPool pool = start_pool(64);
  ASSERT_TRUE(wait_until_asleep(pool, 10s));
  const WorkerPool::Probe before = pool.probe();
  std::atomic<int> started{0};
  std::atomic<bool> met{true};
  pool.for_each_range(2, 1, [&](std::size_t, std::size_t) {
    started.fetch_add(1);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (started.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    if (started.load() < 2) met = false;
  });
  EXPECT_TRUE(met.load()) << "the second range did not run beside the first";
  const WorkerPool::Probe after = pool.probe();
  EXPECT_EQ(after.helper_wakeups - before.helper_wakeups, 1u);
  EXPECT_EQ(after.helper_joins - before.helper_joins, 1u);
}

// The hand-over from a thread that works for another pool: the outer pool's
// workers post jobs to the inner one concurrently, each waits for its own,
// and the inner work runs on the inner pool's threads only.
TEST(WorkerPool, JobsFromAnotherPoolsWorkersRunOnTheirOwnPool) {
  WorkerPool outer = start_pool(4);
  WorkerPool inner = start_pool(64);
  constexpr std::size_t OUTER = 200, MOST_INNER = 9;
  std::vector<std::atomic<int>> hits(OUTER * MOST_INNER);
  ThreadLog outer_threads, inner_threads;
  outer.for_each_range(OUTER, 1, [&](std::size_t begin, std::size_t end) {
    outer_threads.add();
    for (std::size_t i = begin; i < end; ++i) {
      const std::size_t m = i % MOST_INNER;  // 0 to 8 inner indices: no range, one, or several
      inner.run_inside([&] {
        inner.for_each_range(m, 2, [&](std::size_t b, std::size_t e) {
          inner_threads.add();
          for (std::size_t k = b; k < e; ++k) hits[i * MOST_INNER + k].fetch_add(1);
        });
      });
      for (std::size_t k = 0; k < MOST_INNER; ++k) {
        ASSERT_EQ(hits[i * MOST_INNER + k].load(), k < m ? 1 : 0) << "outer " << i << ", inner " << k;
      }
    }
  });
  const std::set<std::thread::id> outer_set(outer_threads.runs.begin(), outer_threads.runs.end());
  for (const std::thread::id id : inner_threads.runs)
    EXPECT_EQ(outer_set.count(id), 0u) << "inner range on an outer thread";
}

TEST(WorkerPool, StartsExactlyTheRequestedThreadsAndReleaseStopsThem) {
  const std::size_t baseline = thread_baseline();
  ASSERT_GT(baseline, 0u);
  for (std::size_t threads : {1, 2, 5, 33}) {
    {
      WorkerPool pool = start_pool(threads);
      EXPECT_EQ(pool.thread_count(), threads);
      EXPECT_EQ(process_thread_count(), baseline + threads);
      pool.for_each_range(100, 3, [](std::size_t, std::size_t) {});
    }
    EXPECT_TRUE(wait_for_thread_count(baseline, 10s)) << threads << " workers did not stop";
  }
}

// Thread creation that fails at one call and, until then, starts threads
// that count themselves while they run.
struct FailingThreadStart {
  static constexpr std::size_t MOST = 64;
  static inline std::size_t calls = 0, fail_at = 0;
  static inline std::atomic<int> running{0};
  static inline std::pair<void* (*)(void*), void*> mains[MOST];

  static void* counted(void* slot) {
    const auto [main, arg] = *static_cast<std::pair<void* (*)(void*), void*>*>(slot);
    void* result = main(arg);
    running.fetch_sub(1);
    return result;
  }
  static int create(pthread_t* thread, const pthread_attr_t* attributes, void* (*main)(void*), void* arg) {
    if (calls == fail_at || calls == MOST) return EAGAIN;
    mains[calls] = {main, arg};
    running.fetch_add(1);
    const int failed = pthread_create(thread, attributes, counted, &mains[calls++]);
    if (failed != 0) running.fetch_sub(1);
    return failed;
  }

  explicit FailingThreadStart(std::size_t at) {
    calls = 0;
    fail_at = at;
    pool::thread_create = create;
  }
  ~FailingThreadStart() { pool::thread_create = pthread_create; }
};

// A caller that reports a failed start and retries must not compete with the
// started threads for thread and process-id slots: they are gone on return.
TEST(WorkerPool, AFailedStartReturnsOnceItsStartedThreadsHaveExited) {
  const std::size_t baseline = thread_baseline();
  for (const std::size_t fail_at : {0, 1, 2, 40}) {
    SCOPED_TRACE(::testing::Message() << "thread " << fail_at << " fails to start");
    {
      FailingThreadStart seam(fail_at);
      int error = 0;
      EXPECT_FALSE(WorkerPool::start(48, error, 4096).has_value());
      EXPECT_EQ(error, EAGAIN);
      EXPECT_EQ(FailingThreadStart::calls, fail_at);
      EXPECT_EQ(FailingThreadStart::running.load(), 0) << "started workers still running";
    }
    EXPECT_TRUE(wait_for_thread_count(baseline, 10s));
    WorkerPool pool = start_pool(3);
    std::atomic<std::size_t> indices{0};
    pool.for_each_range(50, 1, [&](std::size_t begin, std::size_t end) { indices.fetch_add(end - begin); });
    EXPECT_EQ(indices.load(), 50u) << "a pool started after the failure works";
  }
}

TEST(WorkerPool, AJobPostedBeforeTheWorkersFirstRunIsNotLost) {
  for (int round = 0; round < 200; ++round) {
    WorkerPool pool = start_pool(2);
    int ran = 0;
    pool.run_inside([&] { ++ran; });
    ASSERT_EQ(ran, 1) << "round " << round;
  }
}

// Two callers hammering one pool with many tiny calls, with pauses long
// enough for the workers to fall asleep between some of the batches: lost
// wake-ups hang, races miscount. With more threads than cores, most helpers
// sleep throughout, and each batch wakes a few of them.
TEST(WorkerPool, BackToBackBatchesFromTwoCallers) {
  for (const std::size_t threads : {4, 64}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    WorkerPool pool = start_pool(threads);
    auto caller = [&](std::uint32_t seed) {
      std::mt19937 rng(seed);
      for (int round = 0; round < 400; ++round) {
        const std::size_t n = rng() % 60;
        const std::size_t grain = 1 + rng() % 4;
        std::vector<std::atomic<int>> hits(n);
        pool.run_inside([&] {
          pool.for_each_range(n, grain, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) hits[i].fetch_add(1);
          });
        });
        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(hits[i].load(), 1) << "round " << round << " index " << i;
        if (round % 40 == 0) std::this_thread::sleep_for(2ms);
      }
    };
    std::thread other(caller, 2u);
    caller(1u);
    other.join();
  }
}

double cpu_seconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

TEST(WorkerPool, IdleWorkersSleep) {
  WorkerPool pool = start_pool(4);
  pool.for_each_range(64, 1, [](std::size_t, std::size_t) {});
  std::this_thread::sleep_for(50ms);  // past any spinning after the batch
  const double before = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
  std::this_thread::sleep_for(300ms);
  const double used = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - before;
  EXPECT_LT(used, 0.03) << "4 idle workers used " << used << " s of CPU in 0.3 s";
}

// Short jobs first, so the caller has learnt to spin, then long ones: the
// caller must sleep through those rather than keep its core busy.
TEST(WorkerPool, TheCallerSleepsThroughLongJobs) {
  WorkerPool pool = start_pool(2);
  for (int i = 0; i < 100; ++i) pool.run_inside([] {});
  const double before = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
  for (int i = 0; i < 5; ++i) pool.run_inside([] { std::this_thread::sleep_for(40ms); });
  const double used = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - before;
  EXPECT_LT(used, 0.02) << "the caller used " << used << " s of CPU waiting 0.2 s for its jobs";
}

}  // namespace
}  // namespace zarn::dlinear::test
