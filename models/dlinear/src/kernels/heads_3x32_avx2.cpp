/*
 * Fixes the shared narrow template at 3 rows and 4 weight vectors: 12 sums, 2 held weights, a
 * broadcast and a product fill all 16 registers.
 */
#include "kernels/heads_3x32_avx2.hpp"

#include "kernels/narrow_microkernel_avx2.hpp"

namespace zarn::dlinear::batch {

void heads_3x32_avx2(const float* rows, std::size_t stride, const float* columns, const float* bias, float* out,
                     HeadPass pass) {
  narrow_microkernel<3, 4, 2>(rows, stride, columns, bias, out, pass);
}

}  // namespace zarn::dlinear::batch
