#pragma once
// 256-bit vectors (8 lanes) for the batched kernel. Included only by the
// sources built with -mavx2.
//
// Every addition goes through inline assembly that fixes its operand order:
// a compiler treats vector addition as commutative and may swap the operands
// (to fold a load, say), and when both lanes hold a NaN the processor returns
// the first source operand's payload, so a swap would change such bits.
// Products need no such care: the weight tables are finite, so at most one
// factor is NaN.

#include <immintrin.h>

#include <cstddef>

#include "simd/step_copies_256.hpp"

#include "core/shapes.hpp"

namespace zarn::dlinear::batch::avx2 {

// Window steps move as one 8-float vector: StepCopies256.
struct Pairs : StepCopies256<Pairs> {
  using V = __m256;
  static constexpr std::size_t LANES = 8;
  // Six-output weight panels per pair tile: 2 row vectors x 6 outputs are
  // twelve accumulators, which with two rows and a broadcast fill the 16
  // registers.
  static constexpr std::size_t PAIR_PANELS = 1;
  // Full chunks go through pair tiles (see chunk_microkernel.hpp for the other way).
  static constexpr std::size_t CHUNK_TILE_OUTPUTS = 0;

  [[gnu::always_inline]] static V zero() { return _mm256_setzero_ps(); }
  [[gnu::always_inline]] static V load(const float* p) { return _mm256_load_ps(p); }
  [[gnu::always_inline]] static V loadu(const float* p) { return _mm256_loadu_ps(p); }
  [[gnu::always_inline]] static void store(float* p, V v) { _mm256_store_ps(p, v); }
  [[gnu::always_inline]] static void storeu(float* p, V v) { _mm256_storeu_ps(p, v); }
  [[gnu::always_inline]] static V broadcast(const float* p) { return _mm256_broadcast_ss(p); }
  [[gnu::always_inline]] static V set1(float f) { return _mm256_set1_ps(f); }
  [[gnu::always_inline]] static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
  [[gnu::always_inline]] static V sub(V a, V b) { return _mm256_sub_ps(a, b); }
  [[gnu::always_inline]] static V div(V a, V b) { return _mm256_div_ps(a, b); }

  // a + b, a the first source.
  [[gnu::always_inline]] static V add(V a, V b) {
    V sum;
    asm("vaddps %2, %1, %0" : "=x"(sum) : "x"(a), "xm"(b));
    return sum;
  }
  // acc = acc + b in place, so a chain keeps its register.
  [[gnu::always_inline]] static void accumulate(V& acc, V b) { asm("vaddps %1, %0, %0" : "+x"(acc) : "xm"(b)); }
  // x times the vector at p, the load folded into the multiply (the compiler
  // would otherwise keep the same load in a register for every row).
  [[gnu::always_inline]] static V multiply_from(V x, const float* p) {
    V product;
    asm("vmulps %2, %1, %0" : "=x"(product) : "x"(x), "m"(*reinterpret_cast<const float(*)[LANES]>(p)));
    return product;
  }

  // Narrow tiles (lanes = output steps): column groups per tile of 1 to 5
  // rows, and how many of them each multiply reads from memory, which frees
  // registers for more accumulators: 6, 12, 12, 12 and 10 sums (a lone row or
  // two with fewer than six would wait on the additions' latency).
  static constexpr std::size_t narrow_vectors(std::size_t rows) {
    return rows <= 2 ? 6 : rows == 3 ? 4 : rows == 4 ? 3 : 2;
  }
  static constexpr std::size_t narrow_memory_vectors(std::size_t rows) {
    return rows <= 2 ? 4 : rows == 3 ? 2 : rows == 4 ? 1 : 0;
  }
};

// The same vectors with each full chunk taken as one tile of its 7 row
// vectors x 2 output steps (chunk_microkernel.hpp): 14 accumulators, one
// broadcast weight and one product in the 16 registers.
struct Chunk : Pairs {
  static constexpr std::size_t CHUNK_TILE_OUTPUTS = 2;
};

}  // namespace zarn::dlinear::batch::avx2
