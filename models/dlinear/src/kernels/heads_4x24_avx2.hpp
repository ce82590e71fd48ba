#pragma once
// Narrow microkernel of 4 rows x 24 output steps: 3 weight vectors, 1 of
// them read by the multiplies from memory, keep 12 sums in flight at a
// light load on the front end (see narrow_microkernel_avx2.hpp for the arguments).

#include <cstddef>

#include "kernels/head_pass.hpp"

namespace zarn::dlinear::batch {

void heads_4x24_avx2(const float* rows, std::size_t stride, const float* columns, const float* bias, float* out,
                     HeadPass pass);

}  // namespace zarn::dlinear::batch
