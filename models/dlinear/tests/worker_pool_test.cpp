// The fork-join pool on its own: coverage of the index range, where work
// runs, thread counts, start and stop, and idle behaviour.

#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "lib/worker_pool.hpp"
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

TEST(WorkerPool, AJobPostedBeforeTheWorkersFirstRunIsNotLost) {
  for (int round = 0; round < 200; ++round) {
    WorkerPool pool = start_pool(2);
    int ran = 0;
    pool.run_inside([&] { ++ran; });
    ASSERT_EQ(ran, 1) << "round " << round;
  }
}

// Two callers hammering one pool, with pauses long enough for the workers to
// fall asleep between some of the batches: lost wake-ups hang, races miscount.
TEST(WorkerPool, BackToBackBatchesFromTwoCallers) {
  WorkerPool pool = start_pool(4);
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
