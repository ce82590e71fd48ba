#pragma once
// What this machine's core can do at best for a given mix of vector
// multiplies, additions and divisions, on 128-bit (SSE), 256-bit or 512-bit
// vectors: the ceiling a kernel with that op mix and width is measured
// against. The widths are those of the kernel list (BatchKernel::vector_bits).

#include "mix_probe.hpp"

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

// The forward mix of one window on `bits`-bit vectors.
WindowMix forward_window_mix(int bits);

// Runs the forward mix for `windows` windows' worth of iterations.
void run_mix_windows(int bits, long windows);

}  // namespace zarn::bench
