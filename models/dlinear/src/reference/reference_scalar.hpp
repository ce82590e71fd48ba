#pragma once
// The forward pass written out one scalar operation at a time, in the order
// that fixes the bits of every forecast. Slow on purpose: every faster path is
// tested against it, and once per window it is the portable kernel.

#include "core/shapes.hpp"

namespace zarn::dlinear {

// The intermediate series of one window.
struct ReferenceScratch {
  float padded[CHANNELS][PADDED_LEN];
  float seasonal[CHANNELS][SEQ_LEN];
  float trend[CHANNELS][SEQ_LEN];
};

// x: INPUT floats, time-major. out: OUTPUT floats, time-major.
void forward_reference_scalar(const Tables& tables, const float* x, float* out, ReferenceScratch& scratch);

// The same with its scratch (about 29 KiB) on the stack.
void forward_reference_scalar(const Tables& tables, const float* x, float* out);

}  // namespace zarn::dlinear
