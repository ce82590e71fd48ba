/*
 * Fixes the shared narrow template at 5 rows and 2 weight vectors: 10 sums leave room to hold both
 * weights in registers, so none is multiplied from memory.
 */
#include "kernels/heads_5x16_avx2.hpp"

#include "kernels/narrow_microkernel_avx2.hpp"

namespace zarn::dlinear::batch {

void heads_5x16_avx2(const float* rows, std::size_t stride, const float* columns, const float* bias, float* out,
                     HeadPass pass) {
  narrow_microkernel<5, 2, 0>(rows, stride, columns, bias, out, pass);
}

}  // namespace zarn::dlinear::batch
