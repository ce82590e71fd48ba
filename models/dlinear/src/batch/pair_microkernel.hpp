#pragma once
// Pair-tile microkernel: two row vectors (lanes = rows) x 6 * T::PAIR_PANELS
// output steps of one head, each weight broadcast to every lane (into a
// register, or inside the multiply where the trait can: MultipliesByBroadcast).
// Each accumulator sums its L rounded products in ascending input step from
// +0.0, then the bias is added. Included only by the per-instruction-set
// kernel sources.

#include <cstddef>

#include "batch/batch_layout.hpp"
#include "batch/head_pass.hpp"
#include "simd/vector_contract.hpp"

namespace zarn::dlinear::batch {

template <VectorTrait T>
using PairSums = typename T::V[PANEL_OUTPUTS * T::PAIR_PANELS][2];

// Input step t of a pair tile: its two row values times each output's weight.
template <VectorTrait T>
[[gnu::always_inline]] inline void pair_step(PairSums<T>& acc, const float* rows, const float* panel,
                                             std::size_t panel_stride, std::size_t t) {
  using V = typename T::V;
  constexpr std::size_t L = T::LANES;
  const float* r = rows + t * 2 * L;
  const V r0 = T::load(r);
  const V r1 = T::load(r + L);
#pragma GCC unroll 4
  for (std::size_t p = 0; p < T::PAIR_PANELS; ++p) {
    const float* w = panel + p * panel_stride + t * PANEL_OUTPUTS;
#pragma GCC unroll 8
    for (std::size_t i = 0; i < PANEL_OUTPUTS; ++i) {
      if constexpr (MultipliesByBroadcast<T>) {
        T::accumulate(acc[p * PANEL_OUTPUTS + i][0], T::multiply_broadcast(r0, w + i));
        T::accumulate(acc[p * PANEL_OUTPUTS + i][1], T::multiply_broadcast(r1, w + i));
      } else {
        const V b = T::broadcast(w + i);
        T::accumulate(acc[p * PANEL_OUTPUTS + i][0], T::mul(r0, b));
        T::accumulate(acc[p * PANEL_OUTPUTS + i][1], T::mul(r1, b));
      }
    }
  }
}

// rows: L steps of two row vectors (vector-aligned). panel: the first of
// T::PAIR_PANELS consecutive weight panels. bias: their outputs' biases.
// out_low, out_high: where the results of the first and of the second row
// vector go, one forecast line per output (adjacent vectors for a tile of
// one chunk).
template <VectorTrait T, class G>
[[gnu::always_inline]] inline void pair_microkernel(const G& g, const float* rows, const float* panel,
                                                    const float* bias, float* out_low, float* out_high, HeadPass pass) {
  using V = typename T::V;
  using Layout = ChunkLayout<T::LANES>;
  constexpr std::size_t OUTPUTS = PANEL_OUTPUTS * T::PAIR_PANELS;
  const std::size_t steps = g.seq_len;
  const std::size_t panel_stride = panel_floats(g);
  PairSums<T> acc;
#pragma GCC unroll 32
  for (std::size_t i = 0; i < OUTPUTS; ++i) acc[i][0] = acc[i][1] = T::zero();
  // Accumulators enough to cover the add latency on both add ports; the two
  // row vectors and one broadcast weight are the only other live registers.
  std::size_t t = 0;
  for (; t + 4 <= steps; t += 4) {
#pragma GCC unroll 4
    for (std::size_t u = 0; u < 4; ++u) pair_step<T>(acc, rows, panel, panel_stride, t + u);
  }
  // The built-in L is a whole number of unrolled steps.
  if constexpr (!G::BUILT_IN) {
    for (; t < steps; ++t) pair_step<T>(acc, rows, panel, panel_stride, t);
  }
  float* const outs[2] = {out_low, out_high};
#pragma GCC unroll 32
  for (std::size_t i = 0; i < OUTPUTS; ++i) {
    const V b = T::broadcast(bias + i);
#pragma GCC unroll 2
    for (std::size_t v = 0; v < 2; ++v) {
      float* slot = outs[v] + i * Layout::FORECAST_LINE_FLOATS;
      V head = T::add(acc[i][v], b);
      if (pass == HeadPass::Trend) head = T::add(T::loadu(slot), head);
      T::storeu(slot, head);
    }
  }
}

}  // namespace zarn::dlinear::batch
