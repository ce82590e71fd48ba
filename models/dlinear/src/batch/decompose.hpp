#pragma once
// The rows the head microkernels read, from a chunk's input lines: for
// DLinear the series decomposition, the moving-average trend and the seasonal
// remainder; for NLinear the window minus its last step; for Linear the
// window itself. Included only by the per-instruction-set kernel sources.
//
// Each trend output is its own direct k-term sum from +0.0 (a running sum would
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
// throughout. That needs k >= BLOCK_STEPS and whole blocks (L a multiple of
// BLOCK_STEPS, as for the built-in models); any other shape sums each block's
// outputs term by term (every sum still oldest term first), the last steps
// of a row vector one at a time.

#include <cstddef>

#include "batch/batch_layout.hpp"
#include "simd/vector_contract.hpp"

namespace zarn::dlinear::batch::decomposition {

inline constexpr std::size_t BLOCK_STEPS = 12;

template <class G>
[[gnu::always_inline]] constexpr bool overlaps_blocks(const G& g) {
  return g.kernel_size >= BLOCK_STEPS && g.seq_len % BLOCK_STEPS == 0;
}
static_assert(overlaps_blocks(BuiltInGeometry{}));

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

// Output s of the block: trend = sum / k, seasonal = x - trend.
template <VectorTrait T, std::size_t Width, class G>
[[gnu::always_inline]] inline void complete(const G& g, const Block& b, typename T::V sum, std::size_t s) {
  const typename T::V mean = T::div(sum, T::set1(static_cast<float>(g.kernel_size)));
  const typename T::V x = line<T>(b, s + edge_pad(g));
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

// Lines BLOCK_STEPS - 1 .. k - 1, which every sum takes; the last
// completes sum 0.
template <VectorTrait T, std::size_t Width, class G>
[[gnu::always_inline]] inline void middle_lines(const G& g, Sums<T>& sum, const Block& b) {
  opening_line<T>(sum, b, BLOCK_STEPS - 1);
#pragma GCC unroll 16
  for (std::size_t l = BLOCK_STEPS; l < g.kernel_size; ++l) {
    const typename T::V value = line<T>(b, l);
#pragma GCC unroll 16
    for (std::size_t s = 0; s < BLOCK_STEPS; ++s) T::accumulate(sum[s], value);
  }
  complete<T, Width>(g, b, sum[0], 0);
}

// The closing lines of `done` (each completes one more sum), each beside an
// opening line of `next` when there is one.
template <VectorTrait T, std::size_t Width, bool HasNext, class G>
[[gnu::always_inline]] inline void closing_lines(const G& g, Sums<T>& sum, const Block& done, const Block& next) {
#pragma GCC unroll 16
  for (std::size_t j = 0; j + 1 < BLOCK_STEPS; ++j) {
    const typename T::V value = line<T>(done, g.kernel_size + j);
#pragma GCC unroll 16
    for (std::size_t s = 0; s < BLOCK_STEPS; ++s) {
      if (s > j) T::accumulate(sum[s], value);
    }
    complete<T, Width>(g, done, sum[j + 1], j + 1);
    if constexpr (HasNext) opening_line<T>(sum, next, j);
  }
}

// Kept out of line: inlined into the chunk loops, its twelve sums would
// share the registers with theirs and spill.
template <VectorTrait T, std::size_t Width, class G>
[[gnu::noinline]] void decompose_overlapped(const G& g, const float* lines, std::size_t vectors, float* seasonal,
                                            float* trend) {
  constexpr std::size_t LINE_FLOATS = ChunkLayout<T::LANES>::INPUT_LINE_FLOATS;
  Sums<T> sum;
  Block block{lines, seasonal, trend};
#pragma GCC unroll 16
  for (std::size_t j = 0; j + 1 < BLOCK_STEPS; ++j) opening_line<T>(sum, block, j);
  for (std::size_t v = 0; v < vectors; ++v) {
    for (std::size_t t = 0; t < g.seq_len; t += BLOCK_STEPS) {
      middle_lines<T, Width>(g, sum, block);
      Block next;
      if (t + BLOCK_STEPS < g.seq_len) {
        next = {block.lines + BLOCK_STEPS * LINE_FLOATS, block.seasonal + BLOCK_STEPS * Width,
                block.trend + BLOCK_STEPS * Width};
      } else if (v + 1 < vectors) {
        next = {lines + (v + 1) * T::LANES, seasonal + (v + 1) * T::LANES, trend + (v + 1) * T::LANES};
      } else {
        closing_lines<T, Width, false>(g, sum, block, block);
        return;
      }
      closing_lines<T, Width, true>(g, sum, block, next);
      block = next;
    }
  }
}

// Any k and L: Steps outputs of one row vector at a time, each sum taking
// the k lines of its window in order, a line loaded for every sum.
template <VectorTrait T, std::size_t Width, std::size_t Steps, class G>
[[gnu::always_inline]] inline void decompose_steps(const G& g, const Block& b) {
  typename T::V sum[Steps];
#pragma GCC unroll 16
  for (std::size_t s = 0; s < Steps; ++s) sum[s] = T::zero();
  for (std::size_t j = 0; j < g.kernel_size; ++j) {
#pragma GCC unroll 16
    for (std::size_t s = 0; s < Steps; ++s) T::accumulate(sum[s], line<T>(b, s + j));
  }
#pragma GCC unroll 16
  for (std::size_t s = 0; s < Steps; ++s) complete<T, Width>(g, b, sum[s], s);
}

template <VectorTrait T, std::size_t Width, class G>
[[gnu::noinline]] void decompose_direct(const G& g, const float* lines, std::size_t vectors, float* seasonal,
                                        float* trend) {
  constexpr std::size_t LINE_FLOATS = ChunkLayout<T::LANES>::INPUT_LINE_FLOATS;
  for (std::size_t v = 0; v < vectors; ++v) {
    std::size_t t = 0;
    const auto at = [&](std::size_t step) {
      return Block{lines + v * T::LANES + step * LINE_FLOATS, seasonal + v * T::LANES + step * Width,
                   trend + v * T::LANES + step * Width};
    };
    for (; t + BLOCK_STEPS <= g.seq_len; t += BLOCK_STEPS) decompose_steps<T, Width, BLOCK_STEPS>(g, at(t));
    for (; t < g.seq_len; ++t) decompose_steps<T, Width, 1>(g, at(t));
  }
}

template <VectorTrait T, std::size_t Width, class G>
void decompose(const G& g, const float* lines, std::size_t vectors, float* seasonal, float* trend) {
  if (overlaps_blocks(g)) {
    decompose_overlapped<T, Width>(g, lines, vectors, seasonal, trend);
  } else {
    decompose_direct<T, Width>(g, lines, vectors, seasonal, trend);
  }
}

// NLinear: each step minus the row's last one; Linear: the steps as they are.
template <VectorTrait T, std::size_t Width, class G>
void offset_rows(const G& g, const float* lines, std::size_t vectors, float* values) {
  constexpr std::size_t LINE_FLOATS = ChunkLayout<T::LANES>::INPUT_LINE_FLOATS;
  for (std::size_t v = 0; v < vectors; ++v) {
    const float* in = lines + v * T::LANES;
    float* out = values + v * T::LANES;
    if (g.variant == Variant::NLinear) {
      const typename T::V last = T::load(in + (g.seq_len - 1) * LINE_FLOATS);
      for (std::size_t t = 0; t < g.seq_len; ++t)
        T::store(out + t * Width, T::sub(T::load(in + t * LINE_FLOATS), last));
    } else {
      for (std::size_t t = 0; t < g.seq_len; ++t) T::store(out + t * Width, T::load(in + t * LINE_FLOATS));
    }
  }
}

template <VectorTrait T, std::size_t Width, class G>
void prepare(const G& g, const float* lines, std::size_t vectors, float* seasonal, float* trend) {
  if (g.variant == Variant::DLinear) {
    decompose<T, Width>(g, lines, vectors, seasonal, trend);
  } else {
    offset_rows<T, Width>(g, lines, vectors, seasonal);
  }
}

}  // namespace zarn::dlinear::batch::decomposition

namespace zarn::dlinear::batch {

// lines: the input lines of a chunk (chunk_lines.hpp). Row vectors first ..
// first + vectors - 1 (vectors is 1, 2 or 3) are prepared into seasonal and
// trend (DLinear: trend = (((0 + p[t]) + p[t+1]) + ... + p[t+k-1]) / k,
// seasonal = x - trend; NLinear: seasonal = x - x[L-1]; Linear: seasonal =
// x), each L steps of `width` floats (1, 2 or 3 row vectors, at least
// `vectors`, or a whole chunk's 7; vector-aligned), the rows at the start of
// each step.
template <VectorTrait T, class G>
void prepare_rows(const G& g, const float* lines, std::size_t first, std::size_t vectors, float* seasonal, float* trend,
                  std::size_t width) {
  constexpr std::size_t L = T::LANES;
  using decomposition::prepare;
  lines += first * L;
  switch (width) {
    case L:
      prepare<T, L>(g, lines, vectors, seasonal, trend);
      break;
    case 2 * L:
      prepare<T, 2 * L>(g, lines, vectors, seasonal, trend);
      break;
    case 3 * L:
      prepare<T, 3 * L>(g, lines, vectors, seasonal, trend);
      break;
    case ChunkLayout<L>::CHUNK_ROWS:
      if constexpr (T::CHUNK_TILE_OUTPUTS > 0)
        prepare<T, ChunkLayout<L>::CHUNK_ROWS>(g, lines, vectors, seasonal, trend);
      break;
    default:
      __builtin_unreachable();
  }
}

}  // namespace zarn::dlinear::batch
