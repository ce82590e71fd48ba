#pragma once
// 512-bit vectors (16 lanes) for the batched kernel. Included only by the
// sources built with -mavx512f. Additions pin their operand order for the
// reason given in vector_avx2.hpp; the "v" constraints give the assembly all
// 32 vector registers.

#include <immintrin.h>

#include <cstddef>

#include "simd/step_copies_256.hpp"

namespace zarn::dlinear::batch::avx512 {

// Window steps move as one 256-bit vector of 8 floats (AVX-512F includes
// AVX2): StepCopies256.
struct Pairs : StepCopies256<Pairs> {
  using V = __m512;
  static constexpr std::size_t LANES = 16;
  // 2 row vectors x 12 outputs: 24 accumulators in 32 registers, and each
  // pair of row loads feeds 48 operations instead of 24, so the tile's rows,
  // which outgrow the L1 cache at this width, are streamed half as often.
  static constexpr std::size_t PAIR_PANELS = 2;
  // Full chunks go through pair tiles (see chunk_microkernel.hpp for the other way).
  static constexpr std::size_t CHUNK_TILE_OUTPUTS = 0;

  [[gnu::always_inline]] static V zero() { return _mm512_setzero_ps(); }
  [[gnu::always_inline]] static V load(const float* p) { return _mm512_load_ps(p); }
  [[gnu::always_inline]] static V loadu(const float* p) { return _mm512_loadu_ps(p); }
  [[gnu::always_inline]] static void store(float* p, V v) { _mm512_store_ps(p, v); }
  [[gnu::always_inline]] static void storeu(float* p, V v) { _mm512_storeu_ps(p, v); }
  [[gnu::always_inline]] static V broadcast(const float* p) { return _mm512_set1_ps(*p); }
  [[gnu::always_inline]] static V set1(float f) { return _mm512_set1_ps(f); }
  [[gnu::always_inline]] static V mul(V a, V b) { return _mm512_mul_ps(a, b); }
  [[gnu::always_inline]] static V sub(V a, V b) { return _mm512_sub_ps(a, b); }
  [[gnu::always_inline]] static V div(V a, V b) { return _mm512_div_ps(a, b); }

  [[gnu::always_inline]] static V add(V a, V b) {
    V sum;
    asm("vaddps %2, %1, %0" : "=v"(sum) : "v"(a), "vm"(b));
    return sum;
  }
  [[gnu::always_inline]] static void accumulate(V& acc, V b) { asm("vaddps %1, %0, %0" : "+v"(acc) : "vm"(b)); }
  [[gnu::always_inline]] static V multiply_from(V x, const float* p) {
    V product;
    asm("vmulps %2, %1, %0" : "=v"(product) : "v"(x), "m"(*reinterpret_cast<const float(*)[LANES]>(p)));
    return product;
  }

  // Six column groups of 16 outputs: 3 rows take all six at once (18 sums),
  // 4 and 5 rows three at a time (12 and 15 sums); 32 registers hold every
  // weight vector.
  static constexpr std::size_t narrow_vectors(std::size_t rows) { return rows == 3 ? 6 : 3; }
  static constexpr std::size_t narrow_memory_vectors(std::size_t) { return 0; }
};

// The same pair tiles with each weight fed through the multiply as its
// broadcast memory operand ({1to16}) instead of broadcast into a register
// first: the same products of the same factors, so the same bytes. On Zen 4 a
// broadcast into a zmm register occupies a multiply pipe, so the register
// form gives up one arithmetic slot per weight; elsewhere the two extra
// loads per weight can cost more than they save (core/kernels.hpp's rule).
struct FedPairs : Pairs {
  [[gnu::always_inline]] static V multiply_broadcast(V x, const float* p) {
    V product;
    asm("vmulps %2%{1to16%}, %1, %0" : "=v"(product) : "v"(x), "m"(*p));
    return product;
  }
};

}  // namespace zarn::dlinear::batch::avx512
