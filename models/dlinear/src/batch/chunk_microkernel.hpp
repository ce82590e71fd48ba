#pragma once
// Whole-chunk microkernel: all 7 row vectors of a chunk (lanes = rows) x
// T::CHUNK_TILE_OUTPUTS output steps of one head. Each weight is broadcast
// once and feeds seven products, and every product reads its row vector
// straight from memory (on x86 the load folds into the multiply), so per
// product there is nothing but the multiply and the add: on cores whose
// dispatch, not their arithmetic pipes, bounds a memory-fed tile (AMD family
// 17h models 00-2F, which split every 256-bit operation in two), that leaves
// fewer operations per product than a pair tile's row loads and broadcasts.
// The rows stream from L2 once per output group. Each accumulator sums its L
// rounded products in ascending input step from +0.0, then the bias is added.
// The weight is the first factor of each product, which only a NaN weight
// times a NaN row could tell (shaped_reference.hpp).
// Included only by the per-instruction-set kernel sources.

#include <cstddef>

#include "batch/batch_layout.hpp"
#include "batch/head_pass.hpp"
#include "simd/vector_contract.hpp"

namespace zarn::dlinear::batch {

template <VectorTrait T>
using ChunkSums = typename T::V[T::CHUNK_TILE_OUTPUTS][ChunkLayout<T::LANES>::ROW_VECTORS];

template <VectorTrait T>
[[gnu::always_inline]] inline void chunk_step(ChunkSums<T>& acc, const float* rows, const float* panel,
                                              std::size_t first, std::size_t t) {
  using V = typename T::V;
  using Layout = ChunkLayout<T::LANES>;
  constexpr std::size_t L = T::LANES;
  const float* row = rows + t * Layout::CHUNK_ROWS;
  const float* w = panel + t * PANEL_OUTPUTS + first;
#pragma GCC unroll 4
  for (std::size_t k = 0; k < T::CHUNK_TILE_OUTPUTS; ++k) {
    const V b = T::broadcast(w + k);
#pragma GCC unroll 8
    for (std::size_t r = 0; r < Layout::ROW_VECTORS; ++r) T::accumulate(acc[k][r], T::multiply_from(b, row + r * L));
  }
}

// rows: L steps of a chunk's 7 row vectors (vector-aligned). panel: the
// weight panel holding the outputs; first: the first of them within the
// panel. bias: their biases. out: the first output's forecast line.
template <VectorTrait T, class G>
[[gnu::always_inline]] inline void chunk_microkernel(const G& g, const float* rows, const float* panel,
                                                     std::size_t first, const float* bias, float* out, HeadPass pass) {
  using V = typename T::V;
  using Layout = ChunkLayout<T::LANES>;
  constexpr std::size_t L = T::LANES;
  constexpr std::size_t K = T::CHUNK_TILE_OUTPUTS;
  constexpr std::size_t R = Layout::ROW_VECTORS;
  const std::size_t steps = g.seq_len;
  ChunkSums<T> acc;
#pragma GCC unroll 16
  for (std::size_t k = 0; k < K; ++k) {
#pragma GCC unroll 16
    for (std::size_t r = 0; r < R; ++r) acc[k][r] = T::zero();
  }
  std::size_t t = 0;
  for (; t + 2 <= steps; t += 2) {
#pragma GCC unroll 2
    for (std::size_t u = 0; u < 2; ++u) chunk_step<T>(acc, rows, panel, first, t + u);
  }
  // The built-in L is a whole number of unrolled steps.
  if constexpr (!G::BUILT_IN) {
    for (; t < steps; ++t) chunk_step<T>(acc, rows, panel, first, t);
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
