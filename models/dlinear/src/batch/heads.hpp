#pragma once
// The heads over the rows of a chunk, every output step, into forecast
// lines: the first head's sum + bias, then for DLinear the second head's
// added to it (seasonal_out + trend_out, the seasonal value first). Included
// only by the per-instruction-set kernel sources.

#include <cstddef>

#include "batch/batch_layout.hpp"
#include "batch/batch_tables.hpp"
#include "batch/chunk_lines.hpp"
#include "batch/chunk_microkernel.hpp"
#include "batch/head_pass.hpp"
#include "batch/narrow_microkernel.hpp"
#include "batch/pair_microkernel.hpp"
#include "simd/vector_contract.hpp"

namespace zarn::dlinear::batch {

template <class G>
[[gnu::always_inline]] constexpr bool has_trend_head(const G& g) {
  return g.variant == Variant::DLinear;
}

// One head of a pair tile over every panel: the tile's rows stay close while
// the panels stream past them. ahead: asked for before each panel's call.
template <VectorTrait T, class G>
void pair_tile_head(const G& g, const HeadTables& head, const float* rows, float* forecast_low, float* forecast_high,
                    HeadPass pass, ReadAhead& ahead) {
  constexpr std::size_t STEP = T::PAIR_PANELS;
  constexpr std::size_t LINE = ChunkLayout<T::LANES>::FORECAST_LINE_FLOATS;
  static_assert(PANEL_GROUP % (STEP * PANEL_OUTPUTS) == 0);
  const std::size_t panels = panel_count(g);
  const std::size_t floats = panel_floats(g);
  for (std::size_t j = 0; j < panels; j += STEP) {
    const std::size_t line = j * PANEL_OUTPUTS * LINE;
    ahead.issue();
    pair_microkernel<T>(g, rows, head.panels + j * floats, head.bias + j * PANEL_OUTPUTS, forecast_low + line,
                        forecast_high + line, pass);
  }
}

// One pair tile. seasonal, trend: its rows, L steps of two row vectors.
// forecast_low, forecast_high: where in forecast lines the results of its
// first and second row vector go (a vector apart for a tile of one chunk; two
// chunks' lines when the tile pairs the last vectors of two chunks).
template <VectorTrait T, class G>
void pair_tile_heads(const G& g, const BatchTables& tables, const float* seasonal, const float* trend,
                     float* forecast_low, float* forecast_high, ReadAhead& ahead) {
  pair_tile_head<T>(g, tables.seasonal, seasonal, forecast_low, forecast_high, HeadPass::Seasonal, ahead);
  if (has_trend_head(g)) pair_tile_head<T>(g, tables.trend, trend, forecast_low, forecast_high, HeadPass::Trend, ahead);
}

// The calls of ReadAhead::issue() in one pair tile's heads.
template <VectorTrait T, class G>
[[gnu::always_inline]] constexpr std::size_t pair_tile_calls(const G& g) {
  return (has_trend_head(g) ? 2 : 1) * ((panel_count(g) + T::PAIR_PANELS - 1) / T::PAIR_PANELS);
}

// The pair tiles of a block of rows, prepared one tile after another
// (`tile_floats` apart), with where each tile's two row vectors' results go.
inline constexpr std::size_t BLOCK_MAX_TILES = 7;
struct BlockTiles {
  const float* seasonal;
  const float* trend;
  std::size_t tile_floats;
  std::size_t count;
  float* low[BLOCK_MAX_TILES];
  float* high[BLOCK_MAX_TILES];
};

// One head over a block of pair tiles, panel-major: each panel stays close
// while the block's tiles stream past it.
template <VectorTrait T, class G>
void pair_block_head(const G& g, const HeadTables& head, const float* rows, const BlockTiles& tiles, HeadPass pass,
                     ReadAhead& ahead) {
  constexpr std::size_t STEP = T::PAIR_PANELS;
  constexpr std::size_t LINE = ChunkLayout<T::LANES>::FORECAST_LINE_FLOATS;
  const std::size_t panels = panel_count(g);
  const std::size_t floats = panel_floats(g);
  for (std::size_t j = 0; j < panels; j += STEP) {
    const std::size_t line = j * PANEL_OUTPUTS * LINE;
    for (std::size_t k = 0; k < tiles.count; ++k) {
      ahead.issue();
      pair_microkernel<T>(g, rows + k * tiles.tile_floats, head.panels + j * floats, head.bias + j * PANEL_OUTPUTS,
                          tiles.low[k] + line, tiles.high[k] + line, pass);
    }
  }
}

template <VectorTrait T, class G>
void pair_block_heads(const G& g, const BatchTables& tables, const BlockTiles& tiles, ReadAhead& ahead) {
  pair_block_head<T>(g, tables.seasonal, tiles.seasonal, tiles, HeadPass::Seasonal, ahead);
  if (has_trend_head(g)) pair_block_head<T>(g, tables.trend, tiles.trend, tiles, HeadPass::Trend, ahead);
}

template <VectorTrait T, class G>
void chunk_tile_head(const G& g, const HeadTables& head, const float* rows, float* forecast, HeadPass pass) {
  constexpr std::size_t K = T::CHUNK_TILE_OUTPUTS;
  constexpr std::size_t LINE = ChunkLayout<T::LANES>::FORECAST_LINE_FLOATS;
  static_assert(PANEL_OUTPUTS % K == 0);
  const std::size_t outputs = panel_outputs(g);
  const std::size_t floats = panel_floats(g);
  for (std::size_t o = 0; o < outputs; o += K) {
    const float* panel = head.panels + o / PANEL_OUTPUTS * floats;
    chunk_microkernel<T>(g, rows, panel, o % PANEL_OUTPUTS, head.bias + o, forecast + o * LINE, pass);
  }
}

// The heads over a whole chunk's rows (chunk_microkernel.hpp), into its
// forecast lines. seasonal, trend: L steps of the chunk's 7 row vectors.
template <VectorTrait T, class G>
void chunk_tile_heads(const G& g, const BatchTables& tables, const float* seasonal, const float* trend,
                      float* forecast) {
  chunk_tile_head<T>(g, tables.seasonal, seasonal, forecast, HeadPass::Seasonal);
  if (has_trend_head(g)) chunk_tile_head<T>(g, tables.trend, trend, forecast, HeadPass::Trend);
}

// A narrow tile of `Rows` rows over every column group, T::narrow_vectors at
// a time, and the groups left over one at a time.
template <VectorTrait T, std::size_t Rows, class G>
void narrow_tile(const G& g, const float* rows, std::size_t stride, std::size_t row_stride, const float* columns,
                 const float* bias, float* out, HeadPass pass) {
  constexpr std::size_t L = T::LANES;
  constexpr std::size_t VECTORS = T::narrow_vectors(Rows);
  const std::size_t groups = ChunkLayout<L>::column_groups(g);
  const std::size_t column_floats = ChunkLayout<L>::column_floats(g);
  std::size_t group = 0;
  for (; group + VECTORS <= groups; group += VECTORS) {
    narrow_microkernel<T, Rows, VECTORS, T::narrow_memory_vectors(Rows)>(
        g, rows, stride, row_stride, columns + group * column_floats, bias + group * L, out + group * L, pass);
  }
  if constexpr (G::BUILT_IN) {
    static_assert(ChunkLayout<L>::column_groups(G{}) % VECTORS == 0, "the built-in shape has no group left over");
  } else {
    for (; group < groups; ++group) {
      narrow_microkernel<T, Rows, 1, 0>(g, rows, stride, row_stride, columns + group * column_floats, bias + group * L,
                                        out + group * L, pass);
    }
  }
}

// One head over every narrow tile of a chunk, into row-major results (row
// r's column_outputs steps contiguous). A tile's rows stay in L1 while the
// column groups stream past them in order.
template <VectorTrait T, class G>
void narrow_head(const G& g, const ChunkPlan& plan, const float* rows, const HeadTables& head, float* results,
                 HeadPass pass) {
  const std::size_t stride = plan.narrow_vectors * T::LANES;
  const float* columns = columns_for<T::LANES>(head);
  std::size_t row = 0;
  for (std::size_t k = 0; k < plan.narrow_tiles; ++k) {
    float* slot = results + row * column_outputs(g);
    switch (plan.tile_rows[k]) {
      case 1:
        narrow_tile<T, 1>(g, rows + row, stride, 1, columns, head.bias, slot, pass);
        break;
      case 2:
        narrow_tile<T, 2>(g, rows + row, stride, 1, columns, head.bias, slot, pass);
        break;
      case 3:
        narrow_tile<T, 3>(g, rows + row, stride, 1, columns, head.bias, slot, pass);
        break;
      case 4:
        narrow_tile<T, 4>(g, rows + row, stride, 1, columns, head.bias, slot, pass);
        break;
      default:
        narrow_tile<T, 5>(g, rows + row, stride, 1, columns, head.bias, slot, pass);
        break;
    }
    row += plan.tile_rows[k];
  }
}

// The narrow rows of a chunk (plan.narrow_rows of them, prepared as
// plan.narrow_vectors vectors, starting at the first lane of seasonal and
// trend). results: scratch of NARROW_WIDTH x column_outputs floats.
// forecast: the first narrow row's lane in the chunk's forecast lines.
template <VectorTrait T, class G>
void narrow_heads(const G& g, const BatchTables& tables, const ChunkPlan& plan, const float* seasonal,
                  const float* trend, float* results, float* forecast) {
  narrow_head<T>(g, plan, seasonal, tables.seasonal, results, HeadPass::Seasonal);
  if (has_trend_head(g)) narrow_head<T>(g, plan, trend, tables.trend, results, HeadPass::Trend);
  constexpr std::size_t LINE = ChunkLayout<T::LANES>::FORECAST_LINE_FLOATS;
  const std::size_t stride = column_outputs(g);
  for (std::size_t o = 0; o < g.pred_len; ++o) {
    for (std::size_t r = 0; r < plan.narrow_rows; ++r) forecast[o * LINE + r] = results[r * stride + o];
  }
}

}  // namespace zarn::dlinear::batch
