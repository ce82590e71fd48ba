#pragma once
// The narrow head microkernel: Rows rows x (T::LANES x Vectors) output steps
// of one head, Rows x Vectors accumulators. Each row value is broadcast; the
// weights of T::LANES consecutive output steps are one vector of a column
// group, held in a register, or, for the last MemoryVectors of them, read by
// each multiply straight from memory: that frees registers for more
// accumulators where the load ports have room. Each accumulator sums its L
// rounded products in ascending input step from +0.0, then the bias is
// added. Included only by the per-instruction-set kernel sources.

#include <cstddef>

#include "batch/batch_layout.hpp"
#include "batch/head_pass.hpp"
#include "simd/vector_contract.hpp"

namespace zarn::dlinear::batch {

// A cache line of floats, the unit of the narrow tiles' read-ahead.
inline constexpr std::size_t NARROW_AHEAD_LINE_FLOATS = 16;

// rows: row i's value at step t at rows[t * stride + i * row_stride]
// (row_stride 1 for rows side by side in lines). columns: the first
// of Vectors consecutive column groups. bias: LANES x Vectors floats. out:
// row i's results at out[i * column_outputs(g) ..]. AheadLines: cache lines
// of weights still to come read ahead every 4 steps, from ahead up to
// ahead_end (a slice of the next column block, which the hardware prefetcher
// would meet too late: each block is a few short streams side by side).
template <VectorTrait T, std::size_t Rows, std::size_t Vectors, std::size_t MemoryVectors, std::size_t AheadLines = 0,
          class G>
[[gnu::always_inline]] inline void narrow_microkernel(const G& g, const float* rows, std::size_t stride,
                                                      std::size_t row_stride, const float* columns, const float* bias,
                                                      float* out, HeadPass pass, const float* ahead = nullptr,
                                                      const float* ahead_end = nullptr) {
  using V = typename T::V;
  constexpr std::size_t L = T::LANES;
  // Fewer sums than 8 leave the adds waiting on their latency: only the
  // tails of a row set (one or two rows, the last column groups) go so narrow.
  constexpr std::size_t held = Vectors - MemoryVectors;
  const std::size_t column_floats = ChunkLayout<L>::column_floats(g);
  const std::size_t results = column_outputs(g);
  V acc[Rows][Vectors];
#pragma GCC unroll 8
  for (std::size_t i = 0; i < Rows; ++i) {
#pragma GCC unroll 8
    for (std::size_t v = 0; v < Vectors; ++v) acc[i][v] = T::zero();
  }
  const float* row[Rows];
#pragma GCC unroll 8
  for (std::size_t i = 0; i < Rows; ++i) row[i] = rows + i * row_stride;
  const auto step = [&](std::size_t t) __attribute__((always_inline)) {
    V w[held > 0 ? held : 1];
#pragma GCC unroll 8
    for (std::size_t v = 0; v < held; ++v) w[v] = T::loadu(columns + v * column_floats + t * L);
#pragma GCC unroll 8
    for (std::size_t i = 0; i < Rows; ++i) {
      const V x = T::broadcast(row[i] + t * stride);
#pragma GCC unroll 8
      for (std::size_t v = 0; v < held; ++v) T::accumulate(acc[i][v], T::mul(x, w[v]));
#pragma GCC unroll 8
      for (std::size_t v = held; v < Vectors; ++v) {
        T::accumulate(acc[i][v], T::multiply_from(x, columns + v * column_floats + t * L));
      }
    }
  };
  // Unrolled so that the loop's own counting and addressing stay a small
  // part of the operations each cycle takes in.
  std::size_t t = 0;
  for (; t + 4 <= g.seq_len; t += 4) {
#pragma GCC unroll 4
    for (std::size_t u = 0; u < 4; ++u) step(t + u);
    if constexpr (AheadLines > 0) {
#pragma GCC unroll 4
      for (std::size_t j = 0; j < AheadLines; ++j) {
        if (ahead < ahead_end) {
          T::prefetch(ahead);
          ahead += NARROW_AHEAD_LINE_FLOATS;
        }
      }
    }
  }
  // The built-in L is a whole number of unrolled steps.
  if constexpr (!G::BUILT_IN) {
    for (; t < g.seq_len; ++t) step(t);
  }
#pragma GCC unroll 8
  for (std::size_t i = 0; i < Rows; ++i) {
#pragma GCC unroll 8
    for (std::size_t v = 0; v < Vectors; ++v) {
      float* slot = out + i * results + v * L;
      V head = T::add(acc[i][v], T::loadu(bias + v * L));
      if (pass == HeadPass::Trend) head = T::add(T::loadu(slot), head);
      T::storeu(slot, head);
    }
  }
}

}  // namespace zarn::dlinear::batch
