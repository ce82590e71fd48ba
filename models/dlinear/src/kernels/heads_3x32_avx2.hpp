#pragma once
// Narrow microkernel of 3 rows x 32 output steps: 4 weight vectors, 2 of
// them read by the multiplies from memory, keep 12 sums in flight at a
// light load on the front end (see narrow_microkernel_avx2.hpp for the arguments).

#include <cstddef>

#include "kernels/head_pass.hpp"

namespace zarn::dlinear::batch {

void heads_3x32_avx2(const float* rows, std::size_t stride, const float* columns, const float* bias, float* out,
                     HeadPass pass);

}  // namespace zarn::dlinear::batch
