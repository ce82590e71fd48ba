#pragma once
// The batched forward pass at one vector width: bit-for-bit the
// single-window forward pass of every window, computed a chunk of LANES
// windows at a time (batch_layout.hpp). Included only by the
// per-instruction-set kernel sources, each of which instantiates it once.

#include <cstddef>

#include "batch/batch_layout.hpp"
#include "batch/batch_pass.hpp"
#include "batch/batch_tables.hpp"
#include "batch/chunk_lines.hpp"
#include "batch/decompose.hpp"
#include "batch/heads.hpp"
#include "simd/vector_contract.hpp"

namespace zarn::dlinear::batch {

// Everything one call works in; allocated once per thread by the caller.
template <VectorTrait T>
struct Scratch {
  using Layout = ChunkLayout<T::LANES>;
  // Rows decomposed at once: a narrow tile's, or a whole chunk's.
  static constexpr std::size_t ROWS_WIDTH = T::CHUNK_TILE_OUTPUTS > 0 ? Layout::CHUNK_ROWS : Layout::NARROW_WIDTH;
  alignas(64) float lines[Layout::INPUT_FLOATS];
  alignas(64) float seasonal[SEQ_LEN * ROWS_WIDTH];
  alignas(64) float trend[SEQ_LEN * ROWS_WIDTH];
  // The last row vectors of two full chunks, side by side: one more pair tile.
  alignas(64) float last_seasonal[SEQ_LEN * Layout::PAIR_ROWS];
  alignas(64) float last_trend[SEQ_LEN * Layout::PAIR_ROWS];
  alignas(64) float forecast[2][Layout::FORECAST_FLOATS];
  alignas(64) float narrow_results[Layout::NARROW_WIDTH * PRED_LEN];
};

template <VectorTrait T>
struct ChunkForward {
  using Layout = ChunkLayout<T::LANES>;
  static constexpr std::size_t L = T::LANES;
  static constexpr std::size_t PAIR_ROWS = Layout::PAIR_ROWS;
  static constexpr std::size_t PAIR_VECTORS = Layout::PAIR_VECTORS;
  static constexpr std::size_t LAST_VECTOR = Layout::ROW_VECTORS - 1;
  static constexpr std::size_t LAST_ROW = LAST_VECTOR * L;
  static_assert(plan_chunk<L>(Layout::CHUNK_WINDOWS).pair_tiles == LAST_VECTOR / PAIR_VECTORS &&
                    plan_chunk<L>(Layout::CHUNK_WINDOWS).narrow_rows == L,
                "a full chunk leaves exactly its last row vector to pair");

  const BatchTables& tables;
  Scratch<T>& s;
  bool prefetch;

  // Lines and pair tiles of one chunk; returns its plan. Its rows from
  // PAIR_ROWS x pair_tiles on are still to do.
  ChunkPlan pair_tiles(const float* x, std::size_t windows, float* forecast) {
    const ChunkPlan plan = plan_chunk<L>(windows);
    gather_padded_lines<T>(x, windows, s.lines, prefetch);
    for (std::size_t tile = 0; tile < plan.pair_tiles; ++tile) {
      const std::size_t first = tile * PAIR_VECTORS;
      decompose_rows<T>(s.lines, first, PAIR_VECTORS, s.seasonal, s.trend, PAIR_ROWS);
      pair_tile_heads<T>(tables, s.seasonal, s.trend, forecast + first * L, forecast + (first + 1) * L);
    }
    return plan;
  }

  // One chunk on its own: pair tiles, then narrow tiles for the rest.
  void single_chunk(const float* x, float* y, std::size_t windows) {
    float* forecast = s.forecast[0];
    const ChunkPlan plan = pair_tiles(x, windows, forecast);
    if (plan.narrow_rows > 0) {
      const std::size_t first = plan.pair_tiles * PAIR_VECTORS;
      decompose_rows<T>(s.lines, first, plan.narrow_vectors, s.seasonal, s.trend, plan.narrow_vectors * L);
      narrow_heads<T>(tables, plan, s.seasonal, s.trend, s.narrow_results, forecast + first * L);
    }
    scatter_forecast_lines<T>(forecast, windows, y);
  }

  // Two full chunks: their pair tiles, and their last row vectors as one more
  // pair tile shared by both, so no row goes through a narrow tile.
  void chunk_pair(const float* x, float* y) {
    for (std::size_t c = 0; c < 2; ++c) {
      pair_tiles(x + c * Layout::CHUNK_WINDOWS * INPUT, Layout::CHUNK_WINDOWS, s.forecast[c]);
      decompose_rows<T>(s.lines, LAST_VECTOR, 1, s.last_seasonal + c * L, s.last_trend + c * L, PAIR_ROWS);
    }
    pair_tile_heads<T>(tables, s.last_seasonal, s.last_trend, s.forecast[0] + LAST_ROW, s.forecast[1] + LAST_ROW);
    for (std::size_t c = 0; c < 2; ++c) {
      scatter_forecast_lines<T>(s.forecast[c], Layout::CHUNK_WINDOWS, y + c * Layout::CHUNK_WINDOWS * OUTPUT);
    }
  }

  // A full chunk as one tile of all its rows.
  void whole_chunk(const float* x, float* y) {
    float* forecast = s.forecast[0];
    gather_padded_lines<T>(x, Layout::CHUNK_WINDOWS, s.lines, prefetch);
    decompose_rows<T>(s.lines, 0, Layout::ROW_VECTORS, s.seasonal, s.trend, Layout::CHUNK_ROWS);
    chunk_tile_heads<T>(tables, s.seasonal, s.trend, forecast);
    scatter_forecast_lines<T>(forecast, Layout::CHUNK_WINDOWS, y);
  }

  void run(const float* x, float* y, std::size_t n) {
    std::size_t start = 0;
    if constexpr (T::CHUNK_TILE_OUTPUTS > 0) {
      for (; start + Layout::CHUNK_WINDOWS <= n; start += Layout::CHUNK_WINDOWS)
        whole_chunk(x + start * INPUT, y + start * OUTPUT);
    }
    for (; start + Layout::WINDOW_TILE <= n; start += Layout::WINDOW_TILE)
      chunk_pair(x + start * INPUT, y + start * OUTPUT);
    for (; start < n; start += Layout::CHUNK_WINDOWS) {
      const std::size_t windows = n - start < Layout::CHUNK_WINDOWS ? n - start : Layout::CHUNK_WINDOWS;
      single_chunk(x + start * INPUT, y + start * OUTPUT, windows);
    }
  }
};

// x: n time-major windows (n * INPUT floats). y: n time-major forecasts
// (n * OUTPUT floats); nothing outside them is written. scratch: a
// Scratch<T> of the calling thread's own.
template <VectorTrait T>
void forward_chunks(const BatchTables& tables, const float* x, float* y, std::size_t n, bool prefetch, void* scratch) {
  ChunkForward<T>{tables, *static_cast<Scratch<T>*>(scratch), prefetch}.run(x, y, n);
}

// The pass of trait T (its tile in its name: Pairs, Chunk), for the kernel
// list of core/kernels.hpp. Its one call site per trait is where the trait is
// checked against the contract.
template <VectorTrait T>
constexpr BatchPass make_batch_pass() {
  return BatchPass{T::LANES * 32, ChunkLayout<T::LANES>::CHUNK_WINDOWS, sizeof(Scratch<T>), forward_chunks<T>};
}

}  // namespace zarn::dlinear::batch
