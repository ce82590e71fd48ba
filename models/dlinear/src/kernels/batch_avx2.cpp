#include "kernels/batch_avx2.hpp"

#include "kernels/chunk_lines_avx2.hpp"
#include "kernels/decompose_avx2.hpp"
#include "kernels/heads_avx2.hpp"

namespace zarn::dlinear {
namespace {

using batch::kLanes;
using batch::kPairRows;
using batch::kPairVectors;

constexpr std::size_t kNarrowWidth = batch::kNarrowMaxVectors * kLanes;
constexpr std::size_t kLastVector = batch::kChunkRows / kLanes - 1;  // 6
constexpr std::size_t kLastRow = kLastVector * kLanes;                // 48

// Scratch of one call, on its thread's stack.
struct Scratch {
  alignas(64) float lines[batch::kInputFloats];
  alignas(64) float seasonal[SEQ_LEN * kNarrowWidth];
  alignas(64) float trend[SEQ_LEN * kNarrowWidth];
  // The last row vectors of two full chunks, side by side: one more pair tile.
  alignas(64) float last_seasonal[SEQ_LEN * kPairRows];
  alignas(64) float last_trend[SEQ_LEN * kPairRows];
  alignas(64) float forecast[2][batch::kForecastFloats];
  bool prefetch;
};

// Lines and pair tiles of one chunk; returns its plan. Its rows from
// 16 x pair_tiles on are still to do.
batch::ChunkPlan chunk_pair_tiles(const BatchTables& tables, const float* x, std::size_t windows, Scratch& s,
                                  float* forecast) {
  const batch::ChunkPlan plan = batch::plan_chunk(windows);
  batch::gather_padded_lines(x, windows, s.lines, s.prefetch);
  for (std::size_t tile = 0; tile < plan.pair_tiles; ++tile) {
    const std::size_t first = tile * kPairVectors;
    batch::decompose_rows(s.lines, first, kPairVectors, s.seasonal, s.trend, kPairRows);
    batch::pair_tile_heads(tables, s.seasonal, s.trend, forecast + first * kLanes, forecast + (first + 1) * kLanes);
  }
  return plan;
}

// One chunk on its own: pair tiles, then narrow tiles for the rest.
void single_chunk(const BatchTables& tables, const float* x, float* y, std::size_t windows, Scratch& s) {
  float* forecast = s.forecast[0];
  const batch::ChunkPlan plan = chunk_pair_tiles(tables, x, windows, s, forecast);
  if (plan.narrow_rows > 0) {
    const std::size_t first = plan.pair_tiles * kPairVectors;
    batch::decompose_rows(s.lines, first, plan.narrow_vectors, s.seasonal, s.trend, plan.narrow_vectors * kLanes);
    batch::narrow_heads(tables, plan, s.seasonal, s.trend, forecast + first * kLanes);
  }
  batch::scatter_forecast_lines(forecast, windows, y);
}

// Two full chunks: three pair tiles each, and their last row vectors as a
// fourth pair tile shared by both, so no row goes through a narrow tile.
void chunk_pair(const BatchTables& tables, const float* x, float* y, Scratch& s) {
  for (std::size_t c = 0; c < 2; ++c) {
    const float* chunk = x + c * batch::kChunkWindows * INPUT;
    chunk_pair_tiles(tables, chunk, batch::kChunkWindows, s, s.forecast[c]);
    batch::decompose_rows(s.lines, kLastVector, 1, s.last_seasonal + c * kLanes, s.last_trend + c * kLanes,
                          kPairRows);
  }
  batch::pair_tile_heads(tables, s.last_seasonal, s.last_trend, s.forecast[0] + kLastRow, s.forecast[1] + kLastRow);
  for (std::size_t c = 0; c < 2; ++c) {
    batch::scatter_forecast_lines(s.forecast[c], batch::kChunkWindows, y + c * batch::kChunkWindows * OUTPUT);
  }
}

}  // namespace

void forward_batch_avx2(const BatchTables& tables, const float* x, float* y, std::size_t n) {
  forward_batch_avx2(tables, x, y, n, n >= batch::kPrefetchMinWindows);
}

void forward_batch_avx2(const BatchTables& tables, const float* x, float* y, std::size_t n, bool prefetch_input) {
  static_assert(batch::plan_chunk(batch::kChunkWindows).pair_tiles == kLastVector / kPairVectors &&
                    batch::plan_chunk(batch::kChunkWindows).narrow_rows == kLanes,
                "a full chunk leaves exactly its last row vector to pair");
  Scratch s;
  s.prefetch = prefetch_input;
  std::size_t start = 0;
  for (; start + kWindowTile <= n; start += kWindowTile) chunk_pair(tables, x + start * INPUT, y + start * OUTPUT, s);
  for (; start < n; start += batch::kChunkWindows) {
    const std::size_t windows = n - start < batch::kChunkWindows ? n - start : batch::kChunkWindows;
    single_chunk(tables, x + start * INPUT, y + start * OUTPUT, windows, s);
  }
}

}  // namespace zarn::dlinear
