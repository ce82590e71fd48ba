// Times every predict call of a pooled model one by one, so that a slow call
// (a straggling worker, a late wake-up) shows as a tail instead of vanishing
// into an average. Prints, per thread count: windows/s of the best, median and
// slowest call, and the scaling of the best and median against one thread.
//
//   zarn-bench-predict-calls [windows=4096] [calls=200] [threads...]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "lib/registry.hpp"
#include "lib/shapes.hpp"
#include "synth_windows.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct CallTimes {
  double best;
  double median;
  double worst;
};

CallTimes time_calls(const zarn::Predictor& model, std::span<const float> x, std::span<float> y, int calls) {
  std::vector<double> seconds;
  model.predict(x, y);  // wakes the pool and warms the caches
  for (int i = 0; i < calls; ++i) {
    const auto start = Clock::now();
    model.predict(x, y);
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  return {seconds.front(), seconds[seconds.size() / 2], seconds.back()};
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t windows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 4096;
  const int calls = argc > 2 ? std::atoi(argv[2]) : 200;
  std::vector<std::uint64_t> thread_counts;
  for (int i = 3; i < argc; ++i) thread_counts.push_back(std::strtoull(argv[i], nullptr, 10));
  if (thread_counts.empty()) thread_counts = {1, 2, 4, 8, 15};

  std::vector<float> x(windows * zarn::dlinear::INPUT);
  std::vector<float> y(windows * zarn::dlinear::OUTPUT);
  zarn::synth::synth_windows(windows, x.data());

  double one_best = 0.0;
  double one_median = 0.0;
  std::printf("%8s %12s %12s %12s %8s %8s\n", "threads", "best w/s", "median w/s", "worst w/s", "scale", "scale-md");
  for (const std::uint64_t threads : thread_counts) {
    zarn::FactoryResult built = zarn::dlinear::factory("ETTh1", threads);
    if (!built.predictor) {
      std::fprintf(stderr, "cannot build the model with %llu threads: %s\n", static_cast<unsigned long long>(threads),
                   built.failure.c_str());
      return 1;
    }
    const CallTimes t = time_calls(*built.predictor, x, y, calls);
    const double n = static_cast<double>(windows);
    if (threads == 1) {
      one_best = n / t.best;
      one_median = n / t.median;
    }
    const double scale = one_best > 0 ? n / t.best / (static_cast<double>(threads) * one_best) : 0.0;
    const double scale_md = one_median > 0 ? n / t.median / (static_cast<double>(threads) * one_median) : 0.0;
    std::printf("%8llu %12.0f %12.0f %12.0f %8.3f %8.3f\n", static_cast<unsigned long long>(threads), n / t.best,
                n / t.median, n / t.worst, scale, scale_md);
  }
  return 0;
}
