/*
 * Computes six output steps of one head for sixteen rows by broadcasting each weight across two
 * row vectors and adding the products into twelve running sums. After the last input step the bias
 * is added, and the result is either stored or added to what the output lines already hold. The
 * seasonal pass must therefore run first over the same lines, since the trend pass reads them
 * back.
 */
#include "kernels/heads_16x6_avx2.hpp"

#include <immintrin.h>

#include "kernels/batch_layout.hpp"
#include "kernels/ordered_add_avx2.hpp"

namespace zarn::dlinear::batch {

void heads_16x6_avx2(const float* rows, const float* panel, const float* bias, float* out_low, float* out_high,
                     HeadPass pass) {
  __m256 a00 = _mm256_setzero_ps(), a01 = _mm256_setzero_ps();
  __m256 a10 = _mm256_setzero_ps(), a11 = _mm256_setzero_ps();
  __m256 a20 = _mm256_setzero_ps(), a21 = _mm256_setzero_ps();
  __m256 a30 = _mm256_setzero_ps(), a31 = _mm256_setzero_ps();
  __m256 a40 = _mm256_setzero_ps(), a41 = _mm256_setzero_ps();
  __m256 a50 = _mm256_setzero_ps(), a51 = _mm256_setzero_ps();
  // Twelve sums in flight cover the add latency on both add ports; the two
  // row vectors and one broadcast weight are the only other live registers.
  auto step = [&](const float* r, const float* w) __attribute__((always_inline)) {
    const __m256 r0 = _mm256_load_ps(r);
    const __m256 r1 = _mm256_load_ps(r + 8);
    __m256 b = _mm256_broadcast_ss(w + 0);
    accumulate(a00, _mm256_mul_ps(r0, b));
    accumulate(a01, _mm256_mul_ps(r1, b));
    b = _mm256_broadcast_ss(w + 1);
    accumulate(a10, _mm256_mul_ps(r0, b));
    accumulate(a11, _mm256_mul_ps(r1, b));
    b = _mm256_broadcast_ss(w + 2);
    accumulate(a20, _mm256_mul_ps(r0, b));
    accumulate(a21, _mm256_mul_ps(r1, b));
    b = _mm256_broadcast_ss(w + 3);
    accumulate(a30, _mm256_mul_ps(r0, b));
    accumulate(a31, _mm256_mul_ps(r1, b));
    b = _mm256_broadcast_ss(w + 4);
    accumulate(a40, _mm256_mul_ps(r0, b));
    accumulate(a41, _mm256_mul_ps(r1, b));
    b = _mm256_broadcast_ss(w + 5);
    accumulate(a50, _mm256_mul_ps(r0, b));
    accumulate(a51, _mm256_mul_ps(r1, b));
  };
  // The loop stops only when rows equals end exactly, so the step count must divide by the four
  // steps taken per pass: 336 steps make 84 passes.
  static_assert(SEQ_LEN % 4 == 0);
  const float* const end = rows + SEQ_LEN * 16;
  for (; rows != end; rows += 64, panel += 4 * kPanelOutputs) {
    step(rows, panel);
    step(rows + 16, panel + kPanelOutputs);
    step(rows + 32, panel + 2 * kPanelOutputs);
    step(rows + 48, panel + 3 * kPanelOutputs);
  }
  const __m256 sums[6][2] = {{a00, a01}, {a10, a11}, {a20, a21}, {a30, a31}, {a40, a41}, {a50, a51}};
  float* const outs[2] = {out_low, out_high};
  for (std::size_t i = 0; i < kPanelOutputs; ++i) {
    const __m256 b = _mm256_broadcast_ss(bias + i);
    for (std::size_t v = 0; v < 2; ++v) {
      float* slot = outs[v] + i * kForecastLineFloats;
      __m256 head = ordered_add(sums[i][v], b);
      // The trend sum and its bias are combined before the stored seasonal value is added; float
      // addition is not associative, so regrouping could change the last bits.
      if (pass == HeadPass::kTrend) head = ordered_add(_mm256_loadu_ps(slot), head);
      _mm256_storeu_ps(slot, head);
    }
  }
}

}  // namespace zarn::dlinear::batch
