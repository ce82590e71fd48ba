#pragma once
// Whole-chunk microkernel: all 7 row vectors of a chunk (lanes = rows) x
// T::CHUNK_TILE_OUTPUTS output steps of one head. Each weight is broadcast
// once and feeds seven products, and every product reads its row vector
// straight from memory (on x86 the load folds into the multiply), so per
// product there is nothing but the multiply and the add: on cores whose
// dispatch, not their arithmetic pipes, bounds a memory-fed tile (AMD family
// 17h models 00-2F, which split every 256-bit operation in two), that leaves
// fewer operations per product than a pair tile's row loads and broadcasts.
// The rows stream from L2 once per output group. Each accumulator sums its 336
// rounded products in ascending input step from +0.0, then the bias is added.
// Included only by the per-instruction-set kernel sources.

#include <cstddef>

#include "batch/batch_layout.hpp"
#include "batch/head_pass.hpp"
#include "simd/vector_contract.hpp"

namespace zarn::dlinear::batch {

// rows: SEQ_LEN steps of a chunk's 7 row vectors (vector-aligned). panel: the
// weight panel holding the outputs; first: the first of them within the
// panel. bias: their biases. out: the first output's forecast line.
template <VectorTrait T>
[[gnu::always_inline]] inline void chunk_microkernel(const float* rows, const float* panel, std::size_t first,
                                                     const float* bias, float* out, HeadPass pass) {
  using V = typename T::V;
  using Layout = ChunkLayout<T::LANES>;
  constexpr std::size_t L = T::LANES;
  constexpr std::size_t K = T::CHUNK_TILE_OUTPUTS;
  constexpr std::size_t R = Layout::ROW_VECTORS;
  V acc[K][R];
#pragma GCC unroll 16
  for (std::size_t k = 0; k < K; ++k) {
#pragma GCC unroll 16
    for (std::size_t r = 0; r < R; ++r) acc[k][r] = T::zero();
  }
  for (std::size_t t = 0; t < SEQ_LEN; t += 2) {
#pragma GCC unroll 2
    for (std::size_t u = 0; u < 2; ++u) {
      const float* row = rows + (t + u) * Layout::CHUNK_ROWS;
      const float* w = panel + (t + u) * PANEL_OUTPUTS + first;
#pragma GCC unroll 4
      for (std::size_t k = 0; k < K; ++k) {
        const V b = T::broadcast(w + k);
#pragma GCC unroll 8
        for (std::size_t r = 0; r < R; ++r) T::accumulate(acc[k][r], T::multiply_from(b, row + r * L));
      }
    }
  }
#pragma GCC unroll 4
  for (std::size_t k = 0; k < K; ++k) {
    const V b = T::broadcast(bias + k);
    float* line = out + k * Layout::FORECAST_LINE_FLOATS;
#pragma GCC unroll 8
    for (std::size_t r = 0; r < R; ++r) {
      V head = T::add(acc[k][r], b);
      if (pass == HeadPass::Trend) head = T::add(T::loadu(line + r * L), head);
      T::storeu(line + r * L, head);
    }
  }
}

}  // namespace zarn::dlinear::batch
