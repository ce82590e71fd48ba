// Times every predict call of a pooled model one by one, so that a slow call
// (a straggling worker, a late wake-up) shows as a tail instead of vanishing
// into an average. Prints, per thread count: windows/s of the best, median,
// 90th-percentile and slowest call and of the mean call (what a timed run of
// many calls reports), and the scaling of the best and the mean against one
// thread (thread count 1 is to come first for those).
//
//   zarn-bench-predict-calls [windows=4096] [calls=200] [threads...]
//
// The default thread counts are 1, 2, 4, 8 and the usable cores, up to those cores.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "core/shapes.hpp"
#include "model/registry.hpp"
#include "pool/worker_pool.hpp"
#include "synth_windows.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Limits that keep the arrays and the list of call times addressable.
constexpr std::uint64_t MAX_WINDOWS = std::uint64_t{1} << 32;
constexpr std::uint64_t MAX_CALLS = 100'000'000;

struct CallTimes {
  double best;
  double median;
  double p90;
  double worst;
  double mean;  // what a timed run of many calls reports
};

CallTimes time_calls(const zarn::Predictor& model, std::span<const float> x, std::span<float> y, int calls) {
  std::vector<double> seconds;
  model.predict(x, y);  // wakes the pool and warms the caches
  for (int i = 0; i < calls; ++i) {
    const auto start = Clock::now();
    model.predict(x, y);
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  double total = 0.0;
  for (const double s : seconds) total += s;
  std::sort(seconds.begin(), seconds.end());
  return {seconds.front(), seconds[seconds.size() / 2], seconds[seconds.size() * 9 / 10], seconds.back(),
          total / static_cast<double>(seconds.size())};
}

}  // namespace

int main(int argc, char** argv) {
  const zarn::tool::Arguments args("zarn-bench-predict-calls",
                                   "zarn-bench-predict-calls [WINDOWS=4096] [CALLS=200] [THREADS...]");
  const std::size_t windows = argc > 1 ? args.count("WINDOWS", argv[1], 1, MAX_WINDOWS) : 4096;
  const int calls = argc > 2 ? static_cast<int>(args.count("CALLS", argv[2], 1, MAX_CALLS)) : 200;
  std::vector<std::uint64_t> thread_counts;
  for (int i = 3; i < argc; ++i) {
    thread_counts.push_back(args.count("THREADS", argv[i], 1, zarn::pool::WorkerPool::MAX_THREADS));
  }
  if (thread_counts.empty()) {
    const std::uint64_t cores = zarn::tool::usable_cores();
    for (const std::uint64_t t : {1, 2, 4, 8}) {
      if (t < cores) thread_counts.push_back(t);
    }
    thread_counts.push_back(cores);
  }

  std::vector<float> x;
  std::vector<float> y;
  try {
    x.resize(windows * zarn::dlinear::INPUT);
    y.resize(windows * zarn::dlinear::OUTPUT);
  } catch (const std::bad_alloc&) {
    args.fail("cannot hold " + zarn::tool::grouped(windows) + " windows in memory");
  }
  zarn::synth::synth_windows(windows, x.data());

  double one_best = 0.0;
  double one_mean = 0.0;
  std::printf("%8s %11s %11s %11s %11s %11s %11s %11s\n", "threads", "best w/s", "median w/s", "p90 w/s", "worst w/s",
              "mean w/s", "scale best", "scale mean");
  for (const std::uint64_t threads : thread_counts) {
    zarn::FactoryResult built = zarn::dlinear::factory("ETTh1", threads);
    if (!built.predictor) {
      args.fail("cannot build the model with " + std::to_string(threads) +
                " threads: " + (built.failure.empty() ? std::string("no reason given") : built.failure));
    }
    const CallTimes t = time_calls(*built.predictor, x, y, calls);
    const double n = static_cast<double>(windows);
    if (threads == 1) {
      one_best = n / t.best;
      one_mean = n / t.mean;
    }
    const double scale_best = one_best > 0 ? n / t.best / (static_cast<double>(threads) * one_best) : 0.0;
    const double scale_mean = one_mean > 0 ? n / t.mean / (static_cast<double>(threads) * one_mean) : 0.0;
    std::printf("%8llu %11.0f %11.0f %11.0f %11.0f %11.0f %11.3f %11.3f\n", static_cast<unsigned long long>(threads),
                n / t.best, n / t.median, n / t.p90, n / t.worst, n / t.mean, scale_best, scale_mean);
  }
  return 0;
}
