#pragma once
// Microkernel: 16 rows (two row vectors) x 6 output steps of one head, twelve
// accumulators. Each accumulator sums its 336 rounded products in ascending
// input step from +0.0, then the bias is added.

#include "kernels/head_pass.hpp"

namespace zarn::dlinear::batch {

// rows: SEQ_LEN steps of 16 floats (32-byte aligned). panel: SEQ_LEN steps of
// 6 weights. bias: 6 floats. out_low, out_high: where the results of the
// first and of the second row vector go, 6 lines of stride
// kForecastLineFloats, 8 floats each (adjacent for a tile of one chunk).
void heads_16x6_avx2(const float* rows, const float* panel, const float* bias, float* out_low, float* out_high,
                     HeadPass pass);

}  // namespace zarn::dlinear::batch
