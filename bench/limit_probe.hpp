#pragma once
// What this machine's core can do at best for a given mix of 256-bit
// multiplies, additions and divisions: the ceiling a kernel with that op mix
// is measured against.

namespace zarn::bench {

// Vector operations per 1/294 of a window (294 = 7 channels x 42 vectors of
// the moving average), so that a window is exactly 294 iterations.
struct OpMix {
  int mul;
  int add;
  int div;
};

inline constexpr int kIterationsPerWindow = 294;
// The whole forward pass: 56,448 mul, 63,798 add, 294 div per window.
inline constexpr OpMix kForwardMix{192, 217, 1};
// The two heads: 56,448 mul and 56,448 add per window.
inline constexpr OpMix kHeadsMix{192, 192, 0};
// The moving average: 7,350 add and 294 div per window.
inline constexpr OpMix kMovingAverageMix{0, 25, 1};

// Windows per second of one core running the mix from independent
// accumulators (best of many short timed runs); cached for a few seconds.
double limit_windows_per_second(const OpMix& mix);

// Runs the mix for `windows` windows' worth of iterations (mixes other than
// the three above are not supported).
void run_mix_windows(const OpMix& mix, long windows);

}  // namespace zarn::bench
