#include "kernels/heads_avx2.hpp"

#include "kernels/heads_16x6_avx2.hpp"
#include "kernels/heads_3x32_avx2.hpp"
#include "kernels/heads_4x24_avx2.hpp"
#include "kernels/heads_5x16_avx2.hpp"

namespace zarn::dlinear::batch {

void pair_tile_heads(const BatchTables& tables, const float* seasonal, const float* trend, float* forecast_low,
                     float* forecast_high) {
  // The tile's rows stay in L1 while the panels stream past them.
  for (std::size_t j = 0; j < kPanels; ++j) {
    const std::size_t line = j * kPanelOutputs * kForecastLineFloats;
    heads_16x6_avx2(seasonal, tables.seasonal_panels + j * kPanelFloats, tables.seasonal_bias + j * kPanelOutputs,
                    forecast_low + line, forecast_high + line, HeadPass::kSeasonal);
  }
  for (std::size_t j = 0; j < kPanels; ++j) {
    const std::size_t line = j * kPanelOutputs * kForecastLineFloats;
    heads_16x6_avx2(trend, tables.trend_panels + j * kPanelFloats, tables.trend_bias + j * kPanelOutputs,
                    forecast_low + line, forecast_high + line, HeadPass::kTrend);
  }
}

namespace {

// One head over every narrow tile. A tile's rows stay in L1 while the column
// groups stream past them in order.
void narrow_head(const ChunkPlan& plan, const float* rows, const float* columns, const float* bias, float* out,
                 HeadPass pass) {
  const std::size_t stride = plan.narrow_vectors * kLanes;
  std::size_t row = 0;
  for (std::size_t k = 0; k < plan.narrow_tiles; ++k) {
    const std::size_t tile_rows = plan.tile_rows[k];
    const std::size_t vectors = narrow_vectors_for(tile_rows);
    for (std::size_t g = 0; g < kColumnGroups; g += vectors) {
      const float* group = columns + g * kColumnFloats;
      float* slot = out + row * PRED_LEN + g * kLanes;
      switch (tile_rows) {
        case 3: heads_3x32_avx2(rows + row, stride, group, bias + g * kLanes, slot, pass); break;
        case 4: heads_4x24_avx2(rows + row, stride, group, bias + g * kLanes, slot, pass); break;
        default: heads_5x16_avx2(rows + row, stride, group, bias + g * kLanes, slot, pass); break;
      }
    }
    row += tile_rows;
  }
}

}  // namespace

void narrow_heads(const BatchTables& tables, const ChunkPlan& plan, const float* seasonal, const float* trend,
                  float* forecast) {
  // Row-major results (row r's 96 steps contiguous), then moved into the
  // forecast lines: 96 x at most 21 floats.
  alignas(32) float results[kNarrowMaxVectors * kLanes * PRED_LEN];
  narrow_head(plan, seasonal, tables.seasonal_columns, tables.seasonal_bias, results, HeadPass::kSeasonal);
  narrow_head(plan, trend, tables.trend_columns, tables.trend_bias, results, HeadPass::kTrend);
  for (std::size_t o = 0; o < PRED_LEN; ++o) {
    for (std::size_t r = 0; r < plan.narrow_rows; ++r) forecast[o * kForecastLineFloats + r] = results[r * PRED_LEN + o];
  }
}

}  // namespace zarn::dlinear::batch
