#include "kernels/decompose_avx2.hpp"

#include <immintrin.h>

#include "kernels/batch_layout.hpp"
#include "kernels/ordered_add_avx2.hpp"

namespace zarn::dlinear::batch {
namespace {

constexpr std::size_t kBlockSteps = 12;
static_assert(SEQ_LEN % kBlockSteps == 0);

// kBlockSteps consecutive outputs of one row vector. Each output is its own
// direct 25-term sum from +0.0 (a running sum would round differently), but
// the sums overlap: every padded line is loaded once and added to each of the
// sums that contain it, oldest line first, which keeps each sum's order and
// leaves the load ports to the additions. Twelve sums cover the add latency.
[[gnu::always_inline]] inline void decompose_block(const float* column, float* seasonal, float* trend,
                                                   std::size_t width, std::size_t t) {
  const __m256 divisor = _mm256_set1_ps(static_cast<float>(KERNEL_SIZE));
  __m256 sum[kBlockSteps];
#pragma GCC unroll 16
  for (std::size_t s = 0; s < kBlockSteps; ++s) sum[s] = _mm256_setzero_ps();
#pragma GCC unroll 40
  for (std::size_t line = 0; line < kBlockSteps + KERNEL_SIZE - 1; ++line) {
    const __m256 value = _mm256_load_ps(column + (t + line) * kInputLineFloats);
#pragma GCC unroll 16
    for (std::size_t s = 0; s < kBlockSteps; ++s) {
      if (s <= line && line < s + KERNEL_SIZE) accumulate(sum[s], value);
    }
  }
#pragma GCC unroll 16
  for (std::size_t s = 0; s < kBlockSteps; ++s) {
    const __m256 x = _mm256_load_ps(column + (t + s + EDGE_PAD) * kInputLineFloats);
    const __m256 mean = _mm256_div_ps(sum[s], divisor);
    _mm256_store_ps(trend + (t + s) * width, mean);
    _mm256_store_ps(seasonal + (t + s) * width, _mm256_sub_ps(x, mean));
  }
}

}  // namespace

void decompose_rows(const float* lines, std::size_t first, std::size_t vectors, float* seasonal, float* trend,
                    std::size_t width) {
  for (std::size_t v = 0; v < vectors; ++v) {
    const float* column = lines + (first + v) * kLanes;
    for (std::size_t t = 0; t < SEQ_LEN; t += kBlockSteps) {
      decompose_block(column, seasonal + v * kLanes, trend + v * kLanes, width, t);
    }
  }
}

}  // namespace zarn::dlinear::batch
