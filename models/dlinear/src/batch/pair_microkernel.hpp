#pragma once
// Pair-tile microkernel: two row vectors (lanes = rows) x 6 * T::PAIR_PANELS
// output steps of one head, each weight broadcast to every lane (into a
// register, or inside the multiply where the trait can: MultipliesByBroadcast). Each
// accumulator sums its 336 rounded products in ascending input step from
// +0.0, then the bias is added. Included only by the per-instruction-set
// kernel sources.

#include <cstddef>

#include "batch/batch_layout.hpp"
#include "batch/head_pass.hpp"
#include "simd/vector_contract.hpp"

namespace zarn::dlinear::batch {

// rows: SEQ_LEN steps of two row vectors (vector-aligned). panel: the first of
// T::PAIR_PANELS consecutive weight panels. bias: their outputs' biases.
// out_low, out_high: where the results of the first and of the second row
// vector go, one forecast line per output (adjacent vectors for a tile of
// one chunk).
template <VectorTrait T>
[[gnu::always_inline]] inline void pair_microkernel(const float* rows, const float* panel, const float* bias,
                                                    float* out_low, float* out_high, HeadPass pass) {
  using V = typename T::V;
  using Layout = ChunkLayout<T::LANES>;
  constexpr std::size_t L = T::LANES;
  constexpr std::size_t OUTPUTS = PANEL_OUTPUTS * T::PAIR_PANELS;
  V acc[OUTPUTS][2];
#pragma GCC unroll 32
  for (std::size_t i = 0; i < OUTPUTS; ++i) acc[i][0] = acc[i][1] = T::zero();
  // Accumulators enough to cover the add latency on both add ports; the two
  // row vectors and one broadcast weight are the only other live registers.
  for (std::size_t t = 0; t < SEQ_LEN; t += 4) {
#pragma GCC unroll 4
    for (std::size_t u = 0; u < 4; ++u) {
      const float* r = rows + (t + u) * 2 * L;
      const V r0 = T::load(r);
      const V r1 = T::load(r + L);
#pragma GCC unroll 4
      for (std::size_t p = 0; p < T::PAIR_PANELS; ++p) {
        const float* w = panel + p * PANEL_FLOATS + (t + u) * PANEL_OUTPUTS;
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
