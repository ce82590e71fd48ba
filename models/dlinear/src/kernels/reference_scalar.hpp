#pragma once
// The forward pass written out one scalar operation at a time, in the order
// that fixes the bits of every forecast. Slow on purpose: every faster path is
// tested against it.

#include "lib/shapes.hpp"

namespace zarn::dlinear {

// x: INPUT floats, time-major. out: OUTPUT floats, time-major.
void forward_reference_scalar(const Tables& tables, const float* x, float* out);

}  // namespace zarn::dlinear
