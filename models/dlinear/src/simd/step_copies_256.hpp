#pragma once
// A window step (7 floats) as one 256-bit vector of 8, the eighth spilling,
// for the traits built with AVX2 or wider; the exact forms mask it off on the
// side that must not be touched. A base of the trait that uses it (Trait is
// that trait), so each instruction set's copy of these functions carries its
// own namespace in its symbols.

#include <immintrin.h>

#include <cstddef>

namespace zarn::dlinear::batch {

template <class Trait>
struct StepCopies256 {
  [[gnu::always_inline]] static __m256i step_mask() { return _mm256_setr_epi32(-1, -1, -1, -1, -1, -1, -1, 0); }
  [[gnu::always_inline]] static void copy_step(const float* p, float* q) { _mm256_storeu_ps(q, _mm256_loadu_ps(p)); }
  [[gnu::always_inline]] static void read_step_exact(const float* p, float* q) {
    _mm256_storeu_ps(q, _mm256_maskload_ps(p, step_mask()));
  }
  [[gnu::always_inline]] static void write_step_exact(const float* p, float* q) {
    _mm256_maskstore_ps(q, step_mask(), _mm256_loadu_ps(p));
  }
  [[gnu::always_inline]] static void prefetch(const float* p) {
    _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
  }

  // q[j * q_stride + i] = p[i * p_stride + j] for i, j < 8: eight rows of 8
  // floats in, their eight columns out, through registers (the bits moved,
  // none computed).
  [[gnu::always_inline]] static void transpose8x8(const float* p, std::size_t p_stride, float* q,
                                                  std::size_t q_stride) {
    __m256 r[8];
    for (std::size_t i = 0; i < 8; ++i) r[i] = _mm256_loadu_ps(p + i * p_stride);
    __m256 t[8];
    for (std::size_t i = 0; i < 8; i += 2) {
      t[i] = _mm256_unpacklo_ps(r[i], r[i + 1]);
      t[i + 1] = _mm256_unpackhi_ps(r[i], r[i + 1]);
    }
    // s[j] and s[j + 4] (j < 4): columns j and j + 4 of rows 0-3 and of rows 4-7.
    __m256 s[8];
    for (std::size_t h = 0; h < 8; h += 4) {
      s[h] = _mm256_shuffle_ps(t[h], t[h + 2], _MM_SHUFFLE(1, 0, 1, 0));
      s[h + 1] = _mm256_shuffle_ps(t[h], t[h + 2], _MM_SHUFFLE(3, 2, 3, 2));
      s[h + 2] = _mm256_shuffle_ps(t[h + 1], t[h + 3], _MM_SHUFFLE(1, 0, 1, 0));
      s[h + 3] = _mm256_shuffle_ps(t[h + 1], t[h + 3], _MM_SHUFFLE(3, 2, 3, 2));
    }
    for (std::size_t j = 0; j < 4; ++j) {
      _mm256_storeu_ps(q + j * q_stride, _mm256_permute2f128_ps(s[j], s[j + 4], 0x20));
      _mm256_storeu_ps(q + (j + 4) * q_stride, _mm256_permute2f128_ps(s[j], s[j + 4], 0x31));
    }
  }
};

}  // namespace zarn::dlinear::batch
