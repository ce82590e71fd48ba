#pragma once
// Series decomposition of one row tile of a chunk: the moving-average trend
// and the seasonal remainder, written as the rows the head microkernels read.
// Included only by the per-instruction-set kernel sources.
//
// Each output is its own direct 25-term sum from +0.0 (a running sum would
// round differently), but the sums overlap: a block of BLOCK_STEPS
// consecutive outputs of one row vector loads each padded line once and adds
// it to every sum of the block that contains it, oldest line first, which
// keeps each sum's order and leaves the load ports to the additions.
//
// A block alone starts and ends with lines that few of its sums take, where
// the additions wait on each other's latency. So the lines that end one block
// go side by side with the lines that start the next (the next row vector's
// first block after a vector's last): as the old block's sum j + 1 completes,
// the new block's sum j takes its register, and twelve sums stay in flight
// throughout.

#include <cstddef>

#include "batch/batch_layout.hpp"
#include "simd/vector_contract.hpp"

namespace zarn::dlinear::batch::decomposition {

inline constexpr std::size_t BLOCK_STEPS = 12;
inline constexpr std::size_t TERMS = KERNEL_SIZE;
static_assert(SEQ_LEN % BLOCK_STEPS == 0 && BLOCK_STEPS < TERMS);

// A block by pointers at its first output step.
struct Block {
  const float* lines;
  float* seasonal;
  float* trend;
};

template <VectorTrait T>
using Sums = typename T::V[BLOCK_STEPS];

template <VectorTrait T>
[[gnu::always_inline]] inline typename T::V line(const Block& b, std::size_t l) {
  return T::load(b.lines + l * ChunkLayout<T::LANES>::INPUT_LINE_FLOATS);
}

// Output s of the block: trend = sum / 25, seasonal = x - trend.
template <VectorTrait T, std::size_t Width>
[[gnu::always_inline]] inline void complete(const Block& b, typename T::V sum, std::size_t s) {
  const typename T::V mean = T::div(sum, T::set1(static_cast<float>(KERNEL_SIZE)));
  const typename T::V x = line<T>(b, s + EDGE_PAD);
  T::store(b.trend + s * Width, mean);
  T::store(b.seasonal + s * Width, T::sub(x, mean));
}

// Line j of a block (j < BLOCK_STEPS): its sum j starts, sums 0..j take it.
template <VectorTrait T>
[[gnu::always_inline]] inline void opening_line(Sums<T>& sum, const Block& b, std::size_t j) {
  const typename T::V value = line<T>(b, j);
  sum[j] = T::zero();
#pragma GCC unroll 16
  for (std::size_t s = 0; s < BLOCK_STEPS; ++s) {
    if (s <= j) T::accumulate(sum[s], value);
  }
}

// Lines BLOCK_STEPS - 1 .. TERMS - 1, which every sum takes; the last
// completes sum 0.
template <VectorTrait T, std::size_t Width>
[[gnu::always_inline]] inline void middle_lines(Sums<T>& sum, const Block& b) {
  opening_line<T>(sum, b, BLOCK_STEPS - 1);
#pragma GCC unroll 16
  for (std::size_t l = BLOCK_STEPS; l < TERMS; ++l) {
    const typename T::V value = line<T>(b, l);
#pragma GCC unroll 16
    for (std::size_t s = 0; s < BLOCK_STEPS; ++s) T::accumulate(sum[s], value);
  }
  complete<T, Width>(b, sum[0], 0);
}

// The closing lines of `done` (each completes one more sum), each beside an
// opening line of `next` when there is one.
template <VectorTrait T, std::size_t Width, bool HasNext>
[[gnu::always_inline]] inline void closing_lines(Sums<T>& sum, const Block& done, const Block& next) {
#pragma GCC unroll 16
  for (std::size_t j = 0; j + 1 < BLOCK_STEPS; ++j) {
    const typename T::V value = line<T>(done, TERMS + j);
#pragma GCC unroll 16
    for (std::size_t s = 0; s < BLOCK_STEPS; ++s) {
      if (s > j) T::accumulate(sum[s], value);
    }
    complete<T, Width>(done, sum[j + 1], j + 1);
    if constexpr (HasNext) opening_line<T>(sum, next, j);
  }
}

template <VectorTrait T, std::size_t Width>
void decompose(const float* lines, std::size_t vectors, float* seasonal, float* trend) {
  constexpr std::size_t LINE_FLOATS = ChunkLayout<T::LANES>::INPUT_LINE_FLOATS;
  Sums<T> sum;
  Block block{lines, seasonal, trend};
#pragma GCC unroll 16
  for (std::size_t j = 0; j + 1 < BLOCK_STEPS; ++j) opening_line<T>(sum, block, j);
  for (std::size_t v = 0; v < vectors; ++v) {
    for (std::size_t t = 0; t < SEQ_LEN; t += BLOCK_STEPS) {
      middle_lines<T, Width>(sum, block);
      Block next;
      if (t + BLOCK_STEPS < SEQ_LEN) {
        next = {block.lines + BLOCK_STEPS * LINE_FLOATS, block.seasonal + BLOCK_STEPS * Width,
                block.trend + BLOCK_STEPS * Width};
      } else if (v + 1 < vectors) {
        next = {lines + (v + 1) * T::LANES, seasonal + (v + 1) * T::LANES, trend + (v + 1) * T::LANES};
      } else {
        closing_lines<T, Width, false>(sum, block, block);
        return;
      }
      closing_lines<T, Width, true>(sum, block, next);
      block = next;
    }
  }
}

}  // namespace zarn::dlinear::batch::decomposition

namespace zarn::dlinear::batch {

// lines: the padded input lines of a chunk (gather_padded_lines). Row vectors
// first .. first + vectors - 1 (vectors is 1, 2 or 3) are decomposed into
// seasonal and trend, each SEQ_LEN steps of `width` floats (1, 2 or 3 row
// vectors, at least `vectors`, or a whole chunk's 7; vector-aligned), the
// rows at the start of each step. trend = (((0 + p[t]) + p[t+1]) + ... + p[t+24]) / 25, seasonal = x - trend.
template <VectorTrait T>
void decompose_rows(const float* lines, std::size_t first, std::size_t vectors, float* seasonal, float* trend,
                    std::size_t width) {
  constexpr std::size_t L = T::LANES;
  lines += first * L;
  switch (width) {
    case L:
      decomposition::decompose<T, L>(lines, vectors, seasonal, trend);
      break;
    case 2 * L:
      decomposition::decompose<T, 2 * L>(lines, vectors, seasonal, trend);
      break;
    case 3 * L:
      decomposition::decompose<T, 3 * L>(lines, vectors, seasonal, trend);
      break;
    case CHANNELS* L:
      if constexpr (T::CHUNK_TILE_OUTPUTS > 0)
        decomposition::decompose<T, CHANNELS * L>(lines, vectors, seasonal, trend);
      break;
    default:
      __builtin_unreachable();
  }
}

}  // namespace zarn::dlinear::batch
