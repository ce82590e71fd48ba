#pragma once
// Both heads over the rows of a chunk, all 96 output steps, combined into
// forecasts: seasonal_out + trend_out, the seasonal value first. Included only
// by the per-instruction-set kernel sources.

#include <cstddef>

#include "batch/batch_layout.hpp"
#include "batch/batch_tables.hpp"
#include "batch/chunk_microkernel.hpp"
#include "batch/head_pass.hpp"
#include "batch/narrow_microkernel.hpp"
#include "batch/pair_microkernel.hpp"
#include "simd/vector_contract.hpp"

namespace zarn::dlinear::batch {

// One pair tile. seasonal, trend: its rows, SEQ_LEN steps of two row vectors.
// forecast_low, forecast_high: where in forecast lines the results of its
// first and second row vector go (a vector apart for a tile of one chunk; two
// chunks' lines when the tile pairs the last vectors of two chunks).
template <VectorTrait T>
void pair_tile_heads(const BatchTables& tables, const float* seasonal, const float* trend, float* forecast_low,
                     float* forecast_high) {
  constexpr std::size_t STEP = T::PAIR_PANELS;
  constexpr std::size_t LINE = ChunkLayout<T::LANES>::FORECAST_LINE_FLOATS;
  static_assert(PANELS % STEP == 0);
  // The tile's rows stay close while the panels stream past them.
  for (std::size_t j = 0; j < PANELS; j += STEP) {
    const std::size_t line = j * PANEL_OUTPUTS * LINE;
    pair_microkernel<T>(seasonal, tables.seasonal.panels + j * PANEL_FLOATS, tables.seasonal.bias + j * PANEL_OUTPUTS,
                        forecast_low + line, forecast_high + line, HeadPass::Seasonal);
  }
  for (std::size_t j = 0; j < PANELS; j += STEP) {
    const std::size_t line = j * PANEL_OUTPUTS * LINE;
    pair_microkernel<T>(trend, tables.trend.panels + j * PANEL_FLOATS, tables.trend.bias + j * PANEL_OUTPUTS,
                        forecast_low + line, forecast_high + line, HeadPass::Trend);
  }
}

// Both heads over a whole chunk's rows (chunk_microkernel.hpp), into its
// forecast lines. seasonal, trend: SEQ_LEN steps of the chunk's 7 row vectors.
template <VectorTrait T>
void chunk_tile_heads(const BatchTables& tables, const float* seasonal, const float* trend, float* forecast) {
  constexpr std::size_t K = T::CHUNK_TILE_OUTPUTS;
  constexpr std::size_t LINE = ChunkLayout<T::LANES>::FORECAST_LINE_FLOATS;
  static_assert(PANEL_OUTPUTS % K == 0);
  for (std::size_t o = 0; o < PRED_LEN; o += K) {
    const float* panel = tables.seasonal.panels + o / PANEL_OUTPUTS * PANEL_FLOATS;
    chunk_microkernel<T>(seasonal, panel, o % PANEL_OUTPUTS, tables.seasonal.bias + o, forecast + o * LINE,
                         HeadPass::Seasonal);
  }
  for (std::size_t o = 0; o < PRED_LEN; o += K) {
    const float* panel = tables.trend.panels + o / PANEL_OUTPUTS * PANEL_FLOATS;
    chunk_microkernel<T>(trend, panel, o % PANEL_OUTPUTS, tables.trend.bias + o, forecast + o * LINE, HeadPass::Trend);
  }
}

// A narrow tile of `Rows` rows over every column group, T::narrow_vectors at a time.
template <VectorTrait T, std::size_t Rows>
void narrow_tile(const float* rows, std::size_t stride, const float* columns, const float* bias, float* out,
                 HeadPass pass) {
  constexpr std::size_t L = T::LANES;
  constexpr std::size_t VECTORS = T::narrow_vectors(Rows);
  constexpr std::size_t GROUPS = ChunkLayout<L>::COLUMN_GROUPS;
  static_assert(GROUPS % VECTORS == 0);
  for (std::size_t g = 0; g < GROUPS; g += VECTORS) {
    narrow_microkernel<T, Rows, VECTORS, T::narrow_memory_vectors(Rows)>(
        rows, stride, columns + g * ChunkLayout<L>::COLUMN_FLOATS, bias + g * L, out + g * L, pass);
  }
}

// One head over every narrow tile of a chunk, into row-major results (row
// r's 96 steps contiguous). A tile's rows stay in L1 while the column groups
// stream past them in order.
template <VectorTrait T>
void narrow_head(const ChunkPlan& plan, const float* rows, const HeadTables& head, float* results, HeadPass pass) {
  const std::size_t stride = plan.narrow_vectors * T::LANES;
  const float* columns = columns_for<T::LANES>(head);
  std::size_t row = 0;
  for (std::size_t k = 0; k < plan.narrow_tiles; ++k) {
    float* slot = results + row * PRED_LEN;
    switch (plan.tile_rows[k]) {
      case 3:
        narrow_tile<T, 3>(rows + row, stride, columns, head.bias, slot, pass);
        break;
      case 4:
        narrow_tile<T, 4>(rows + row, stride, columns, head.bias, slot, pass);
        break;
      default:
        narrow_tile<T, 5>(rows + row, stride, columns, head.bias, slot, pass);
        break;
    }
    row += plan.tile_rows[k];
  }
}

// The narrow rows of a chunk (plan.narrow_rows of them, decomposed as
// plan.narrow_vectors vectors, starting at the first lane of seasonal and
// trend). results: scratch of NARROW_WIDTH x PRED_LEN floats. forecast: the
// first narrow row's lane in the chunk's forecast lines.
template <VectorTrait T>
void narrow_heads(const BatchTables& tables, const ChunkPlan& plan, const float* seasonal, const float* trend,
                  float* results, float* forecast) {
  narrow_head<T>(plan, seasonal, tables.seasonal, results, HeadPass::Seasonal);
  narrow_head<T>(plan, trend, tables.trend, results, HeadPass::Trend);
  constexpr std::size_t LINE = ChunkLayout<T::LANES>::FORECAST_LINE_FLOATS;
  for (std::size_t o = 0; o < PRED_LEN; ++o) {
    for (std::size_t r = 0; r < plan.narrow_rows; ++r) forecast[o * LINE + r] = results[r * PRED_LEN + o];
  }
}

}  // namespace zarn::dlinear::batch
