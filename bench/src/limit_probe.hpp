#pragma once
// What this machine's core can do at best for a given mix of vector
// multiplies, additions and divisions, on 128-bit (SSE), 256-bit or 512-bit
// vectors: the ceiling a kernel with that op mix and width is measured
// against. The widths are those of the kernel list (BatchKernel::vector_bits).

namespace zarn::bench {

// Vector operations per 1/294 of a window at 8 lanes (294 = 7 channels x 42
// vectors of the moving average), so that a window is exactly 294 iterations
// on 256-bit vectors, 588 on 128-bit and 147 on 512-bit ones.
struct OpMix {
  int mul;
  int add;
  int div;
};

inline constexpr int ITERATIONS_PER_WINDOW_256 = 294;
// The whole forward pass: 56,448 mul, 63,798 add, 294 div per window (8 lanes).
inline constexpr OpMix FORWARD_MIX{192, 217, 1};

// Whether there is a probe of `bits`-bit vectors (128, 256, 512).
bool has_probe(int bits);

// Windows per second of one core running the forward mix on `bits`-bit
// vectors from independent accumulators (best of many short timed runs),
// measured on every call: the main job's probe beside each of its runs.
double limit_windows_per_second(int bits);

// The forward mix on `bits`-bit vectors from independent accumulators, timed
// the way a kernel is: slices of `windows` windows' worth, each on the wall
// clock, run between the kernel's own timed runs, so that the probe and the
// kernel are both means over the same stretch of the machine's time. (A
// best-of-many ceiling set against a mean reads low on a busy host.) The
// caller makes sure the processor runs vectors of that width.
class InterleavedProbe {
 public:
  InterleavedProbe(int bits, long windows) : bits_(bits), windows_(windows) {}
  // One timed slice.
  void run_slice();
  // Windows per second over every slice so far (0 before the first).
  double windows_per_second() const;

 private:
  int bits_;
  long windows_;
  long slices_ = 0;
  double seconds_ = 0.0;
};

// Runs the forward mix for `windows` windows' worth of iterations.
void run_mix_windows(int bits, long windows);

}  // namespace zarn::bench
