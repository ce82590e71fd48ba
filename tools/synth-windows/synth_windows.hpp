#pragma once
// Deterministic synthetic input windows for benchmarks: channels of
// standardised-looking series (a few seasonal sinusoids plus AR(1) noise per
// channel, from a fixed seed), cut into overlapping windows that advance by
// one step, as a sliding-window forecaster sees them. The built-in models'
// windows are 336 steps of 7 channels; a model file's are its L x C.

#include <cstddef>

#include "core/shapes.hpp"

namespace zarn::synth {

// Writes n windows (n * dlinear::INPUT floats, time-major) to out. The same n
// always gives the same values, and window i is the same for every n > i.
void synth_windows(std::size_t n, float* out);

// The same for windows of `seq_len` steps x `channels` (n * seq_len *
// channels floats). With 336 x 7 these are synth_windows' own bytes.
void synth_windows(std::size_t n, std::size_t seq_len, std::size_t channels, float* out);

}  // namespace zarn::synth
