#pragma once
// 128-bit vectors (4 lanes) for the batched kernel, in SSE2, which every
// x86-64 processor has: the kernel of processors without AVX2. Built for
// baseline x86-64 like everything else, so it adds no instruction-set flag.
//
// Additions pin their operand order for the reason given in
// vector_avx2.hpp. SSE's two-operand addps makes its destination the first
// source, so the accumulator (or the left operand) is the register written.
// No operand of an SSE arithmetic instruction may be an unaligned memory
// operand, so the assembly takes registers only and the compiler folds a
// load only where it knows the alignment.

#include <emmintrin.h>

#include <cstddef>

namespace zarn::dlinear::batch::sse2 {

struct Pairs {
  using V = __m128;
  static constexpr std::size_t LANES = 4;
  // 2 row vectors x 6 outputs: twelve accumulators, two rows, a broadcast
  // weight and a product fill the 16 registers.
  static constexpr std::size_t PAIR_PANELS = 1;
  // Full chunks go through pair tiles (see chunk_microkernel.hpp for the other way).
  static constexpr std::size_t CHUNK_TILE_OUTPUTS = 0;

  [[gnu::always_inline]] static V zero() { return _mm_setzero_ps(); }
  [[gnu::always_inline]] static V load(const float* p) { return _mm_load_ps(p); }
  [[gnu::always_inline]] static V loadu(const float* p) { return _mm_loadu_ps(p); }
  [[gnu::always_inline]] static void store(float* p, V v) { _mm_store_ps(p, v); }
  [[gnu::always_inline]] static void storeu(float* p, V v) { _mm_storeu_ps(p, v); }
  [[gnu::always_inline]] static V broadcast(const float* p) { return _mm_load1_ps(p); }
  [[gnu::always_inline]] static V set1(float f) { return _mm_set1_ps(f); }
  [[gnu::always_inline]] static V mul(V a, V b) { return _mm_mul_ps(a, b); }
  [[gnu::always_inline]] static V sub(V a, V b) { return _mm_sub_ps(a, b); }
  [[gnu::always_inline]] static V div(V a, V b) { return _mm_div_ps(a, b); }

  // a + b, a the first source (the register written).
  [[gnu::always_inline]] static V add(V a, V b) {
    asm("addps %1, %0" : "+x"(a) : "x"(b));
    return a;
  }
  [[gnu::always_inline]] static void accumulate(V& acc, V b) { asm("addps %1, %0" : "+x"(acc) : "x"(b)); }
  // p is vector-aligned (column groups), so the load folds into mulps.
  [[gnu::always_inline]] static V multiply_from(V x, const float* p) { return _mm_mul_ps(x, _mm_load_ps(p)); }

  // The 4-lane form of a window step: 7 floats are two vectors, the second
  // overlapping the first by one float when nothing past the step may be
  // read or written; the float after the step becomes +0.0 by a byte shift,
  // which moves the bits unchanged.
  [[gnu::always_inline]] static void copy_step(const float* p, float* q) {
    _mm_storeu_ps(q, _mm_loadu_ps(p));
    _mm_storeu_ps(q + 4, _mm_loadu_ps(p + 4));
  }
  [[gnu::always_inline]] static void read_step_exact(const float* p, float* q) {
    const __m128 high = _mm_loadu_ps(p + 3);  // p[3..6]
    _mm_storeu_ps(q, _mm_loadu_ps(p));
    _mm_storeu_ps(q + 4, _mm_castsi128_ps(_mm_srli_si128(_mm_castps_si128(high), 4)));
  }
  [[gnu::always_inline]] static void write_step_exact(const float* p, float* q) {
    const __m128 high = _mm_loadu_ps(p + 3);
    _mm_storeu_ps(q, _mm_loadu_ps(p));
    _mm_storeu_ps(q + 3, high);
  }
  [[gnu::always_inline]] static void prefetch(const float* p) {
    _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
  }

  // Narrow tiles: 24 column groups of 4 outputs; 3 rows take four at a time
  // (two read from memory), 4 rows three (one), 5 rows two: 12, 12 and 10
  // sums, as at 8 lanes.
  static constexpr std::size_t narrow_vectors(std::size_t rows) { return rows == 3 ? 4 : rows == 4 ? 3 : 2; }
  static constexpr std::size_t narrow_memory_vectors(std::size_t rows) { return rows == 3 ? 2 : rows == 4 ? 1 : 0; }
};

// The same vectors with each full chunk taken as one tile of its 7 row
// vectors x 2 output steps (chunk_microkernel.hpp): 14 accumulators, one
// broadcast weight and one product in the 16 registers. This is the sse2
// kernel: SSE's two-operand multiply needs a copy of a factor for every
// product anyway, and here that copy is the row's load, so a product costs
// nothing beyond its three instructions (0.80-0.82 of the 128-bit limit probe
// against 0.70-0.71 for pair tiles on an AMD EPYC Zen 1; llvm-mca's nehalem
// model: 1.00 against 0.90 of the pipe limit, bench/results/mca.md).
struct Chunk : Pairs {
  static constexpr std::size_t CHUNK_TILE_OUTPUTS = 2;
};

}  // namespace zarn::dlinear::batch::sse2
