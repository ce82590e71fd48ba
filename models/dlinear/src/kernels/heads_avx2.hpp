#pragma once
// Both heads over the rows of a chunk, all 96 output steps, combined into
// forecasts: seasonal_out + trend_out, the seasonal value first.

#include <cstddef>

#include "kernels/batch_layout.hpp"
#include "kernels/batch_tables.hpp"

namespace zarn::dlinear::batch {

// One pair tile. seasonal, trend: its rows, SEQ_LEN steps of 16 floats.
// forecast_low, forecast_high: where in forecast lines the results of its
// first and second row vector go (8 floats apart for a tile of one chunk; two
// chunks' lines when the tile pairs the last vectors of two chunks).
void pair_tile_heads(const BatchTables& tables, const float* seasonal, const float* trend, float* forecast_low,
                     float* forecast_high);

// The narrow rows of a chunk (plan.narrow_rows of them, decomposed as
// plan.narrow_vectors vectors, starting at the first lane of seasonal and
// trend). forecast: the first narrow row's lane in the chunk's forecast lines.
void narrow_heads(const BatchTables& tables, const ChunkPlan& plan, const float* seasonal, const float* trend,
                  float* forecast);

}  // namespace zarn::dlinear::batch
