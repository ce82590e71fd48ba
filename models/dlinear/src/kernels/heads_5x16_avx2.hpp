#pragma once
// Narrow microkernel of 5 rows x 16 output steps, for the one row count that
// tiles of 4 and 3 cannot make (see narrow_microkernel_avx2.hpp for the arguments).

#include <cstddef>

#include "kernels/head_pass.hpp"

namespace zarn::dlinear::batch {

void heads_5x16_avx2(const float* rows, std::size_t stride, const float* columns, const float* bias, float* out,
                     HeadPass pass);

}  // namespace zarn::dlinear::batch
