#pragma once
// Microkernel: 16 rows (two row vectors) x 6 output steps of one head, twelve
// accumulators. Each accumulator sums its 336 rounded products in ascending
// input step from +0.0, then the bias is added.

#include "kernels/head_pass.hpp"

namespace zarn::dlinear::batch {

// rows: SEQ_LEN steps of 16 floats (32-byte aligned). panel: SEQ_LEN steps of
// 6 weights. bias: 6 floats. out: 6 lines of stride kForecastLineFloats, 16 floats each.
void heads_16x6_avx2(const float* rows, const float* panel, const float* bias, float* out, HeadPass pass);

}  // namespace zarn::dlinear::batch
