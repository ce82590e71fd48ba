#include "kernels/heads_avx2.hpp"

#include "kernels/heads_16x6_avx2.hpp"
#include "kernels/heads_8x12_avx2.hpp"

namespace zarn::dlinear::batch {

void row_tile_heads(const PanelTables& tables, const float* seasonal, const float* trend, std::size_t vectors,
                    float* forecast) {
  // The tile's rows stay in L1 while the panels stream past them; the
  // seasonal head runs first so its result is the first operand of the sum.
  if (vectors == 2) {
    for (std::size_t j = 0; j < kPanels; ++j) {
      heads_16x6_avx2(seasonal, tables.seasonal_panels + j * kPanelFloats, tables.seasonal_bias + j * kPanelOutputs,
                      forecast + j * kPanelOutputs * kLineFloats, HeadPass::kSeasonal);
    }
    for (std::size_t j = 0; j < kPanels; ++j) {
      heads_16x6_avx2(trend, tables.trend_panels + j * kPanelFloats, tables.trend_bias + j * kPanelOutputs,
                      forecast + j * kPanelOutputs * kLineFloats, HeadPass::kTrend);
    }
  } else {
    constexpr std::size_t outputs = 2 * kPanelOutputs;
    for (std::size_t j = 0; j < kPanels; j += 2) {
      heads_8x12_avx2(seasonal, tables.seasonal_panels + j * kPanelFloats, tables.seasonal_bias + j * kPanelOutputs,
                      forecast + j * kPanelOutputs * kLineFloats, HeadPass::kSeasonal);
    }
    for (std::size_t j = 0; j < kPanels; j += 2) {
      heads_8x12_avx2(trend, tables.trend_panels + j * kPanelFloats, tables.trend_bias + j * kPanelOutputs,
                      forecast + j * kPanelOutputs * kLineFloats, HeadPass::kTrend);
    }
    static_assert(kPanels % 2 == 0 && outputs == 12);
  }
}

}  // namespace zarn::dlinear::batch
