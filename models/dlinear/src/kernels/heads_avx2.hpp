#pragma once
// Both heads over one row tile, all 96 output steps, combined into forecasts.

#include <cstddef>

#include "kernels/panel_tables.hpp"

namespace zarn::dlinear::batch {

// seasonal, trend: the tile's rows as decompose_rows writes them (vectors is
// 1 or 2). forecast: the tile's first lane in the chunk's forecast lines;
// receives seasonal_out + trend_out for every output step.
void row_tile_heads(const PanelTables& tables, const float* seasonal, const float* trend, std::size_t vectors,
                    float* forecast);

}  // namespace zarn::dlinear::batch
