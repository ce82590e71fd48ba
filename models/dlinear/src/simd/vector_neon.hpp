#pragma once
// 128-bit vectors (4 lanes) for the batched kernel in Advanced SIMD, which
// every aarch64 processor has. The step layout is the 4-lane one of
// vector_sse2.hpp.
//
// Additions pin their operand order in assembly, as on x86. That alone does
// not give the x86 NaN bits here: aarch64 prefers a signalling NaN to a quiet
// one whichever operand it is, and makes 0x7FC00000 for an invalid operation.
// batch_neon.cpp therefore recomputes, by the scalar rule, every window whose
// forecast holds a NaN; every other window met no NaN on the way, and then
// the arithmetic is IEEE's on both architectures.
//
// Pair tiles of 2 row vectors x 6 outputs, as at 128 and 256 bits on x86:
// twelve accumulators beside the eight rows of four unrolled steps. The 12-
// output tiles of 512 bits (24 accumulators) would seem to fit aarch64's 32
// registers, but with the unrolled rows they do not, and g++ spilled every
// other accumulator to the stack in the inner loop.

#include <arm_neon.h>

#include <cstddef>

namespace zarn::dlinear::batch::neon {

struct Pairs {
  using V = float32x4_t;
  static constexpr std::size_t LANES = 4;
  static constexpr std::size_t PAIR_PANELS = 1;
  static constexpr std::size_t CHUNK_TILE_OUTPUTS = 0;

  [[gnu::always_inline]] static V zero() { return vdupq_n_f32(0.0f); }
  [[gnu::always_inline]] static V load(const float* p) { return vld1q_f32(p); }
  [[gnu::always_inline]] static V loadu(const float* p) { return vld1q_f32(p); }
  [[gnu::always_inline]] static void store(float* p, V v) { vst1q_f32(p, v); }
  [[gnu::always_inline]] static void storeu(float* p, V v) { vst1q_f32(p, v); }
  [[gnu::always_inline]] static V broadcast(const float* p) { return vld1q_dup_f32(p); }
  [[gnu::always_inline]] static V set1(float f) { return vdupq_n_f32(f); }
  [[gnu::always_inline]] static V mul(V a, V b) { return vmulq_f32(a, b); }
  [[gnu::always_inline]] static V sub(V a, V b) { return vsubq_f32(a, b); }
  [[gnu::always_inline]] static V div(V a, V b) { return vdivq_f32(a, b); }

  // a + b, a the first source.
  [[gnu::always_inline]] static V add(V a, V b) {
    V sum;
    asm("fadd %0.4s, %1.4s, %2.4s" : "=w"(sum) : "w"(a), "w"(b));
    return sum;
  }
  [[gnu::always_inline]] static void accumulate(V& acc, V b) { asm("fadd %0.4s, %0.4s, %1.4s" : "+w"(acc) : "w"(b)); }
  [[gnu::always_inline]] static V multiply_from(V x, const float* p) { return vmulq_f32(x, vld1q_f32(p)); }

  // A window step of 7 floats as two 4-float copies; the second overlaps the
  // first by one float where nothing past the step may be read or written,
  // and the float after the step becomes +0.0 by a lane shift.
  [[gnu::always_inline]] static void copy_step(const float* p, float* q) {
    vst1q_f32(q, vld1q_f32(p));
    vst1q_f32(q + 4, vld1q_f32(p + 4));
  }
  [[gnu::always_inline]] static void read_step_exact(const float* p, float* q) {
    const V high = vld1q_f32(p + 3);  // p[3..6]
    vst1q_f32(q, vld1q_f32(p));
    vst1q_f32(q + 4, vextq_f32(high, vdupq_n_f32(0.0f), 1));
  }
  [[gnu::always_inline]] static void write_step_exact(const float* p, float* q) {
    const V high = vld1q_f32(p + 3);
    vst1q_f32(q, vld1q_f32(p));
    vst1q_f32(q + 3, high);
  }
  [[gnu::always_inline]] static void prefetch(const float* p) { __builtin_prefetch(p); }

  // Narrow tiles: 24 column groups of 4 outputs, as at 128 bits on x86.
  static constexpr std::size_t narrow_vectors(std::size_t rows) { return rows == 3 ? 4 : rows == 4 ? 3 : 2; }
  static constexpr std::size_t narrow_memory_vectors(std::size_t rows) { return rows == 3 ? 2 : rows == 4 ? 1 : 0; }
};

}  // namespace zarn::dlinear::batch::neon
