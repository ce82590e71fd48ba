#include "kernels/decompose_avx2.hpp"

#include <immintrin.h>

#include "kernels/batch_layout.hpp"
#include "kernels/ordered_add_avx2.hpp"

namespace zarn::dlinear::batch {
namespace {

// Steps x Vectors independent 25-term sums in flight, enough to keep both add
// ports busy through the add latency. Each sum is its own direct sum from +0.0:
// a running sum would round differently.
template <std::size_t Vectors, std::size_t Steps>
void decompose_block(const float* lines, float* seasonal, float* trend, std::size_t width) {
  const __m256 divisor = _mm256_set1_ps(static_cast<float>(KERNEL_SIZE));
  for (std::size_t t = 0; t < SEQ_LEN; t += Steps) {
    __m256 sum[Steps][Vectors];
#pragma GCC unroll 8
    for (std::size_t s = 0; s < Steps; ++s) {
#pragma GCC unroll 3
      for (std::size_t v = 0; v < Vectors; ++v) sum[s][v] = _mm256_setzero_ps();
    }
    for (std::size_t k = 0; k < KERNEL_SIZE; ++k) {
#pragma GCC unroll 8
      for (std::size_t s = 0; s < Steps; ++s) {
#pragma GCC unroll 3
        for (std::size_t v = 0; v < Vectors; ++v) {
          accumulate_from(sum[s][v], lines + (t + s + k) * kInputLineFloats + v * kLanes);
        }
      }
    }
#pragma GCC unroll 8
    for (std::size_t s = 0; s < Steps; ++s) {
#pragma GCC unroll 3
      for (std::size_t v = 0; v < Vectors; ++v) {
        const __m256 x = _mm256_load_ps(lines + (t + s + EDGE_PAD) * kInputLineFloats + v * kLanes);
        const __m256 mean = _mm256_div_ps(sum[s][v], divisor);
        _mm256_store_ps(trend + (t + s) * width + v * kLanes, mean);
        _mm256_store_ps(seasonal + (t + s) * width + v * kLanes, _mm256_sub_ps(x, mean));
      }
    }
  }
}

}  // namespace

void decompose_rows(const float* lines, std::size_t first, std::size_t vectors, float* seasonal, float* trend,
                    std::size_t width) {
  lines += first * kLanes;
  static_assert(SEQ_LEN % 8 == 0);
  switch (vectors) {
    case 1:
      decompose_block<1, 8>(lines, seasonal, trend, width);
      break;
    case 2:
      decompose_block<2, 4>(lines, seasonal, trend, width);
      break;
    default:
      decompose_block<3, 4>(lines, seasonal, trend, width);
      break;
  }
}

}  // namespace zarn::dlinear::batch
