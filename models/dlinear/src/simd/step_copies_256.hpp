#pragma once
// A window step (7 floats) as one 256-bit vector of 8, the eighth spilling,
// for the traits built with AVX2 or wider; the exact forms mask it off on the
// side that must not be touched. A base of the trait that uses it (Trait is
// that trait), so each instruction set's copy of these functions carries its
// own namespace in its symbols.

#include <immintrin.h>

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
};

}  // namespace zarn::dlinear::batch
