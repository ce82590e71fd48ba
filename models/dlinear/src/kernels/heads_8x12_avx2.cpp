/*
 * Computes twelve output steps of one head for a single vector of eight rows, drawing six weights
 * per input step from each of two neighbouring panels. Both panels advance together with the rows,
 * so each sum takes its products in ascending input step. The bias then joins each sum, and the
 * trend pass adds the result to the seasonal values an earlier pass left in the output lines.
 */
#include "kernels/heads_8x12_avx2.hpp"

#include <immintrin.h>

#include "kernels/batch_layout.hpp"
#include "kernels/ordered_add_avx2.hpp"

namespace zarn::dlinear::batch {

void heads_8x12_avx2(const float* rows, const float* panels, const float* bias, float* out, HeadPass pass) {
  __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps();
  __m256 a3 = _mm256_setzero_ps(), a4 = _mm256_setzero_ps(), a5 = _mm256_setzero_ps();
  __m256 a6 = _mm256_setzero_ps(), a7 = _mm256_setzero_ps(), a8 = _mm256_setzero_ps();
  __m256 a9 = _mm256_setzero_ps(), a10 = _mm256_setzero_ps(), a11 = _mm256_setzero_ps();
  const float* lo = panels;
  // One whole panel past lo, so the sums a6 to a11 belong to outputs 6 to 11: output 8 takes its
  // weight from u + 2 and its bias from bias + 8.
  const float* hi = panels + kPanelFloats;
  auto step = [&](const float* r, const float* w, const float* u) __attribute__((always_inline)) {
    const __m256 r0 = _mm256_load_ps(r);
    accumulate(a0, _mm256_mul_ps(r0, _mm256_broadcast_ss(w + 0)));
    accumulate(a1, _mm256_mul_ps(r0, _mm256_broadcast_ss(w + 1)));
    accumulate(a2, _mm256_mul_ps(r0, _mm256_broadcast_ss(w + 2)));
    accumulate(a3, _mm256_mul_ps(r0, _mm256_broadcast_ss(w + 3)));
    accumulate(a4, _mm256_mul_ps(r0, _mm256_broadcast_ss(w + 4)));
    accumulate(a5, _mm256_mul_ps(r0, _mm256_broadcast_ss(w + 5)));
    accumulate(a6, _mm256_mul_ps(r0, _mm256_broadcast_ss(u + 0)));
    accumulate(a7, _mm256_mul_ps(r0, _mm256_broadcast_ss(u + 1)));
    accumulate(a8, _mm256_mul_ps(r0, _mm256_broadcast_ss(u + 2)));
    accumulate(a9, _mm256_mul_ps(r0, _mm256_broadcast_ss(u + 3)));
    accumulate(a10, _mm256_mul_ps(r0, _mm256_broadcast_ss(u + 4)));
    accumulate(a11, _mm256_mul_ps(r0, _mm256_broadcast_ss(u + 5)));
  };
  // Two steps per pass must land exactly on end: 336 steps of 8 floats are 2688 floats, or 168
  // passes of 16.
  static_assert(SEQ_LEN % 2 == 0);
  const float* const end = rows + SEQ_LEN * 8;
  for (; rows != end; rows += 16, lo += 2 * kPanelOutputs, hi += 2 * kPanelOutputs) {
    step(rows, lo, hi);
    step(rows + 8, lo + kPanelOutputs, hi + kPanelOutputs);
  }
  const __m256 sums[12] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11};
  for (std::size_t i = 0; i < 12; ++i) {
    float* line = out + i * kLineFloats;
    __m256 head = ordered_add(sums[i], _mm256_broadcast_ss(bias + i));
    if (pass == HeadPass::kTrend) head = ordered_add(_mm256_loadu_ps(line), head);
    _mm256_storeu_ps(line, head);
  }
}

}  // namespace zarn::dlinear::batch
