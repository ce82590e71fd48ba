#pragma once
// Microkernel: 8 rows (one row vector) x 12 output steps of one head, for the
// odd row vector of a chunk. Same order of operations as heads_16x6_avx2.

#include "kernels/head_pass.hpp"

namespace zarn::dlinear::batch {

// rows: SEQ_LEN steps of 8 floats (32-byte aligned). panels: two consecutive
// weight panels (outputs 0..5 and 6..11). bias: 12 floats. out: 12 lines of
// stride kLineFloats, 8 floats each.
void heads_8x12_avx2(const float* rows, const float* panels, const float* bias, float* out, HeadPass pass);

}  // namespace zarn::dlinear::batch
