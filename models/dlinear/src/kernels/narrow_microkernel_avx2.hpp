#pragma once
// The narrow head microkernel: Rows rows x (8 x Vectors) output steps of one
// head, Rows x Vectors accumulators. Each row value is broadcast; the weights
// of 8 consecutive output steps are one vector of a column group, held in a
// register, or, for the last MemoryVectors of them, read by each multiply
// straight from memory: that frees registers for more accumulators, and the
// load ports have room where the front end has little. Each accumulator sums
// its 336 rounded products in ascending input step from +0.0, then the bias
// is added. Included by the files that instantiate one shape.

#include <immintrin.h>

#include <cstddef>

#include "kernels/batch_layout.hpp"
#include "kernels/head_pass.hpp"
#include "kernels/ordered_add_avx2.hpp"

namespace zarn::dlinear::batch {

// x times the 8 floats at p, the load folded into the multiply (the compiler
// would otherwise keep the same load in a register for every row).
[[gnu::always_inline]] inline __m256 multiply_from(__m256 x, const float* p) {
  __m256 product;
  asm("vmulps %2, %1, %0" : "=x"(product) : "x"(x), "m"(*reinterpret_cast<const float(*)[8]>(p)));
  return product;
}

// rows: row i's value at step t at rows[t * stride + i]. columns: the first
// of Vectors consecutive column groups. bias: 8 x Vectors floats. out: row i's
// results at out[i * PRED_LEN ..].
template <std::size_t Rows, std::size_t Vectors, std::size_t MemoryVectors>
[[gnu::always_inline]] inline void narrow_microkernel(const float* rows, std::size_t stride, const float* columns,
                                                      const float* bias, float* out, HeadPass pass) {
  static_assert(Rows * Vectors >= 8, "too few accumulators to cover the add latency");
  static_assert(Rows * Vectors + Vectors - MemoryVectors + 2 <= 16,
                "accumulators, weights, a broadcast and a product in 16 registers");
  constexpr std::size_t held = Vectors - MemoryVectors;
  __m256 acc[Rows][Vectors];
#pragma GCC unroll 8
  for (std::size_t i = 0; i < Rows; ++i) {
#pragma GCC unroll 4
    for (std::size_t v = 0; v < Vectors; ++v) acc[i][v] = _mm256_setzero_ps();
  }
  for (std::size_t t = 0; t < SEQ_LEN; ++t) {
    __m256 w[held];
#pragma GCC unroll 4
    for (std::size_t v = 0; v < held; ++v) w[v] = _mm256_loadu_ps(columns + v * kColumnFloats + t * kLanes);
#pragma GCC unroll 8
    for (std::size_t i = 0; i < Rows; ++i) {
      const __m256 x = _mm256_broadcast_ss(rows + t * stride + i);
#pragma GCC unroll 4
      for (std::size_t v = 0; v < held; ++v) accumulate(acc[i][v], _mm256_mul_ps(x, w[v]));
#pragma GCC unroll 4
      for (std::size_t v = held; v < Vectors; ++v) {
        accumulate(acc[i][v], multiply_from(x, columns + v * kColumnFloats + t * kLanes));
      }
    }
  }
#pragma GCC unroll 8
  for (std::size_t i = 0; i < Rows; ++i) {
#pragma GCC unroll 4
    for (std::size_t v = 0; v < Vectors; ++v) {
      float* slot = out + i * PRED_LEN + v * kLanes;
      __m256 head = ordered_add(acc[i][v], _mm256_loadu_ps(bias + v * kLanes));
      if (pass == HeadPass::kTrend) head = ordered_add(_mm256_loadu_ps(slot), head);
      _mm256_storeu_ps(slot, head);
    }
  }
}

}  // namespace zarn::dlinear::batch
