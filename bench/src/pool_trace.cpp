// Where the time of a pooled predict call goes. Runs the pool and the batched
// kernel the way predict does (one hand-over, then guided claims of the same
// grain) and stamps every claim: when each worker first starts work, how long
// a grain of the kernel takes on each CPU, how much of the call's thread time
// is spent in the kernel, how long the caller takes to return after the last
// claim ends, and how many helpers each call woke and used. A machine whose
// CPUs run the same code at unequal speeds shows it in the per-CPU lines; a
// slow join or wake-up shows in the first two.
//
//   zarn-bench-pool-trace [windows=240] [threads=usable cores] [calls=2000]

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "arguments.hpp"
#include "core/shapes.hpp"
#include "model/predict_range.hpp"
#include "pool/spin.hpp"
#include "pool/worker_pool.hpp"
#include "synth_windows.hpp"

namespace {

using zarn::dlinear::INPUT;
using zarn::dlinear::OUTPUT;

// One timed kernel run over a range of windows. start and end are raw ticks of
// zarn::pool::spin::now(), turned into microseconds only when the results are worked out.
struct Claim {
  std::uint64_t start;
  std::uint64_t end;
  std::size_t windows;
  int worker;
  int cpu;
};

// Set at a thread's first claim and kept for its lifetime, so a worker has the same number in
// every call; -1 means it has claimed nothing yet.
thread_local int worker_number = -1;

// Finds the tick rate by letting both clocks run through the same sleep: 600,000,000 ticks over
// 200,000 us would be 3,000 ticks per microsecond. Dividing by the measured time, not the
// requested 200 ms, keeps an overlong sleep from skewing the rate.
double ticks_per_microsecond() {
  const auto wall = std::chrono::steady_clock::now();
  const std::uint64_t ticks = zarn::pool::spin::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - wall;
  return static_cast<double>(zarn::pool::spin::now() - ticks) / elapsed.count();
}

// Takes the vector by value because it sorts it. Percentiles are plain indices without
// interpolation: for 2,000 values the median is element 1,000 and p90 element 1,800, counted from
// 0. The empty case must leave early, as front() and back() need an element.
void print_spread(const char* name, std::vector<double> v) {
  if (v.empty()) return;
  std::sort(v.begin(), v.end());
  double sum = 0.0;
  for (const double d : v) sum += d;
  std::printf("%-34s min %8.2f  median %8.2f  p90 %8.2f  max %8.2f  mean %8.2f\n", name, v.front(), v[v.size() / 2],
              v[v.size() * 9 / 10], v.back(), sum / static_cast<double>(v.size()));
}

}  // namespace

int main(int argc, char** argv) {
  const zarn::tool::Arguments args("zarn-bench-pool-trace",
                                   "zarn-bench-pool-trace [WINDOWS=240] [THREADS=usable cores] [CALLS=2000]");
  if (argc > 4) args.refuse("takes at most three numbers");
  const std::size_t windows = argc > 1 ? args.count("WINDOWS", argv[1], 1, std::uint64_t{1} << 32) : 240;
  const std::size_t threads =
      argc > 2 ? args.count("THREADS", argv[2], 1, zarn::pool::WorkerPool::MAX_THREADS) : zarn::tool::usable_cores();
  const int calls = argc > 3 ? static_cast<int>(args.count("CALLS", argv[3], 1, 100'000'000)) : 2000;
  std::vector<float> x;
  std::vector<float> y;
  try {
    x.resize(windows * INPUT);
    y.resize(windows * OUTPUT);
  } catch (const std::bad_alloc&) {
    args.fail("cannot hold " + zarn::tool::grouped(windows) + " windows in memory");
  }
  zarn::synth::synth_windows(windows, x.data());
  std::string refusal;
  const zarn::dlinear::BatchKernel* kernel = zarn::dlinear::choose_kernel("", refusal);
  const zarn::dlinear::ShapedTables& tables = zarn::dlinear::shaped_tables_of(zarn::dlinear::Dataset::ETTh1);
  int error = 0;
  // The pool is started with the scratch size that the chosen kernel asks for, because the claims
  // below pass WorkerPool::scratch() to that kernel. A change of kernel or shape must change both
  // together.
  std::optional<zarn::pool::WorkerPool> pool =
      zarn::pool::WorkerPool::start(threads, error, kernel->pass->shaped_scratch_bytes(zarn::dlinear::BUILT_IN_SHAPE));
  if (!pool) {
    args.fail("cannot start " + std::to_string(threads) + " threads: " + std::strerror(error));
  }

  // Room for every claim of every call: a claim holds at least one grain.
  const std::size_t grain = zarn::dlinear::predict_grain(*kernel);
  // Rounds up, so a last partial grain counts too: 240 windows at a grain of 32 would give 271 /
  // 32 = 8.
  const std::size_t max_claims = (windows + grain - 1) / grain;
  std::vector<Claim> claims;
  try {
    // Sized before anything is timed, so that workers can store a claim by index without
    // allocating or locking.
    claims.resize(max_claims * static_cast<std::size_t>(calls));
  } catch (const std::exception&) {
    args.fail("cannot hold the claims of " + zarn::tool::grouped(static_cast<std::uint64_t>(calls)) +
              " calls in memory");
  }
  // One entry more than there are calls: the claims of call c are those from first_claim[c] up to,
  // but not including, first_claim[c + 1].
  std::vector<std::size_t> first_claim(static_cast<std::size_t>(calls) + 1);
  std::vector<std::uint64_t> call_start(static_cast<std::size_t>(calls));
  std::vector<std::uint64_t> call_end(static_cast<std::size_t>(calls));
  std::atomic<std::size_t> next_claim{0};
  std::atomic<int> next_worker{0};

  auto one_call = [&] {
    pool->run_inside([&] {
      pool->for_each_range(windows, grain, [&](std::size_t begin, std::size_t end) {
        if (worker_number < 0) worker_number = next_worker.fetch_add(1);
        // Only the kernel lies between the two stamps. Numbering the worker and storing the claim
        // fall outside them, but still count towards the call's length.
        const std::uint64_t start = zarn::pool::spin::now();
        zarn::dlinear::predict_range(*kernel, tables, x.data() + begin * INPUT, y.data() + begin * OUTPUT, end - begin,
                                     windows, zarn::pool::WorkerPool::scratch());
        const std::uint64_t stop = zarn::pool::spin::now();
        // The atomic increment gives each claim a slot of its own, which is all that relaxed order
        // has to provide here; the slots are read after all calls are over. The CPU is looked up
        // once the kernel is done, so a thread moved midway is booked under the CPU it ended on.
        claims[next_claim.fetch_add(1, std::memory_order_relaxed)] = {start, stop, end - begin, worker_number,
                                                                      sched_getcpu()};
      });
    });
  };
  // Warm-up calls wake the pool and fill the caches; their claims are dropped.
  for (int i = 0; i < 20; ++i) {
    one_call();
    // Starting again from slot 0 is also what keeps the traced calls within the room reserved for
    // them. Worker numbers are not reset.
    next_claim = 0;
  }
  // Counters as they stand after the warm-up, subtracted at the end so that only the traced calls
  // show.
  const zarn::pool::WorkerPool::Probe warm = pool->probe();
  for (std::size_t c = 0; c < call_start.size(); ++c) {
    // Read before the start stamp to stay out of the measured time. It relies on the previous call
    // having returned only after its claims were stored.
    first_claim[c] = next_claim.load();
    call_start[c] = zarn::pool::spin::now();
    one_call();
    call_end[c] = zarn::pool::spin::now();
  }
  first_claim.back() = next_claim.load();
  const zarn::pool::WorkerPool::Probe probe = pool->probe();

  // Calibrated after the second probe, so the long sleep falls outside both the timed calls and
  // the counted wake-ups.
  const double per_us = ticks_per_microsecond();
  auto us = [&](std::uint64_t ticks) { return static_cast<double>(ticks) / per_us; };
  std::vector<double> call_us, first_start, last_join, tail, busy, grain_us;
  std::map<int, std::vector<double>> grain_us_by_cpu;
  for (std::size_t c = 0; c < call_start.size(); ++c) {
    // The first start of each worker in this call; UINT64_MAX marks one that took no claim. The
    // remainder by threads keeps the index within the vector.
    std::vector<std::uint64_t> joined(threads, UINT64_MAX);
    std::uint64_t last_end = call_start[c];
    std::uint64_t kernel_ticks = 0;
    for (std::size_t i = first_claim[c]; i < first_claim[c + 1]; ++i) {
      const Claim& k = claims[i];
      joined[static_cast<std::size_t>(k.worker) % threads] =
          std::min(joined[static_cast<std::size_t>(k.worker) % threads], k.start);
      last_end = std::max(last_end, k.end);
      kernel_ticks += k.end - k.start;
      // Claims differ in size, so each time is scaled to one grain: with a grain of 32, a claim of
      // 64 windows that took 20 us counts as 10 us.
      const double per_grain = us(k.end - k.start) * static_cast<double>(grain) / static_cast<double>(k.windows);
      grain_us.push_back(per_grain);
      grain_us_by_cpu[k.cpu].push_back(per_grain);
    }
    // Over the workers that took part, first is the earliest first start and last the latest. A
    // call needs at least one claim for this, or first would stay at UINT64_MAX.
    std::uint64_t first = UINT64_MAX;
    std::uint64_t last = 0;
    for (const std::uint64_t j : joined) {
      if (j == UINT64_MAX) continue;
      first = std::min(first, j);
      last = std::max(last, j);
    }
    const std::uint64_t length = call_end[c] - call_start[c];
    call_us.push_back(us(length));
    first_start.push_back(us(first - call_start[c]));
    last_join.push_back(us(last - call_start[c]));
    tail.push_back(us(call_end[c] - last_end));
    // The share is of all threads, including those that claimed nothing: 320 us of kernel time in
    // a 100 us call on 4 threads gives 0.8.
    busy.push_back(static_cast<double>(kernel_ticks) / static_cast<double>(threads * length));
  }

  std::printf("%zu windows, %zu threads, %d calls, grain %zu windows\n", windows, threads, calls, grain);
  print_spread("call (us)", call_us);
  print_spread("first claim starts after (us)", first_start);
  print_spread("last worker starts after (us)", last_join);
  print_spread("caller returns after last (us)", tail);
  print_spread("kernel share of thread time", busy);
  print_spread("kernel per grain (us)", grain_us);
  const double per_call = 1.0 / static_cast<double>(calls);
  std::printf("per call: %.2f helpers joined, %.2f helper wake-ups, %.2f job-taker wake-ups\n",
              static_cast<double>(probe.helper_joins - warm.helper_joins) * per_call,
              static_cast<double>(probe.helper_wakeups - warm.helper_wakeups) * per_call,
              static_cast<double>(probe.taker_wakeups - warm.taker_wakeups) * per_call);
  std::printf("kernel per grain by CPU (us):\n");
  // The map yields CPUs in rising order. Each list has at least one entry, since it is created by
  // the push that fills it, so front() is valid; the reference lets it be sorted in place.
  for (auto& [cpu, v] : grain_us_by_cpu) {
    std::sort(v.begin(), v.end());
    std::printf("  cpu %3d  %7zu claims  min %7.1f  median %7.1f  p90 %7.1f\n", cpu, v.size(), v.front(),
                v[v.size() / 2], v[v.size() * 9 / 10]);
  }
  return 0;
}
