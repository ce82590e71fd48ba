#pragma once
// Deterministic synthetic input windows for benchmarks: seven channels of
// standardised-looking series (a few seasonal sinusoids plus AR(1) noise per
// channel, from a fixed seed), cut into overlapping windows of 336 steps that
// advance by one step, as a sliding-window forecaster sees them.

#include <cstddef>

#include "core/shapes.hpp"

namespace zarn::synth {

// Writes n windows (n * dlinear::INPUT floats, time-major) to out. The same n
// always gives the same values, and window i is the same for every n > i.
void synth_windows(std::size_t n, float* out);

}  // namespace zarn::synth
