#include "kernels/batch_avx2.hpp"

#include "kernels/chunk_lines_avx2.hpp"
#include "kernels/decompose_avx2.hpp"
#include "kernels/heads_avx2.hpp"

namespace zarn::dlinear {

void forward_batch_avx2(const PanelTables& tables, const float* x, float* y, std::size_t n) {
  using namespace batch;
  alignas(64) float lines[kPaddedLines * kLineFloats];
  alignas(64) float seasonal[SEQ_LEN * kTileVectors * kLanes];
  alignas(64) float trend[SEQ_LEN * kTileVectors * kLanes];
  alignas(64) float forecast[kForecastFloats];
  for (std::size_t start = 0; start < n; start += batch::kWindowTile) {
    const std::size_t windows = n - start < batch::kWindowTile ? n - start : batch::kWindowTile;
    gather_padded_lines(x + start * INPUT, windows, lines);
    const std::size_t vectors = chunk_vectors(windows);
    for (std::size_t first = 0; first < vectors; first += kTileVectors) {
      const std::size_t tile = vectors - first < kTileVectors ? vectors - first : kTileVectors;
      decompose_rows(lines, first, tile, seasonal, trend);
      row_tile_heads(tables, seasonal, trend, tile, forecast + first * kLanes);
    }
    scatter_forecast_lines(forecast, windows, y + start * OUTPUT);
  }
}

}  // namespace zarn::dlinear
