#include "kernels/batch_avx2.hpp"

#include "kernels/chunk_lines_avx2.hpp"
#include "kernels/decompose_avx2.hpp"
#include "kernels/heads_avx2.hpp"

namespace zarn::dlinear {

void forward_batch_avx2(const BatchTables& tables, const float* x, float* y, std::size_t n) {
  using batch::kLanes;
  constexpr std::size_t kRowFloats = SEQ_LEN * batch::kNarrowMaxVectors * kLanes;
  alignas(64) float lines[batch::kInputFloats];
  alignas(64) float seasonal[kRowFloats];
  alignas(64) float trend[kRowFloats];
  alignas(64) float forecast[batch::kForecastFloats];
  for (std::size_t start = 0; start < n; start += kWindowTile) {
    const std::size_t windows = n - start < kWindowTile ? n - start : kWindowTile;
    const batch::ChunkPlan plan = batch::plan_chunk(windows);
    batch::gather_padded_lines(x + start * INPUT, windows, lines);
    for (std::size_t tile = 0; tile < plan.pair_tiles; ++tile) {
      const std::size_t first = tile * batch::kPairVectors;
      batch::decompose_rows(lines, first, batch::kPairVectors, seasonal, trend);
      batch::pair_tile_heads(tables, seasonal, trend, forecast + first * kLanes);
    }
    if (plan.narrow_rows > 0) {
      const std::size_t first = plan.pair_tiles * batch::kPairVectors;
      batch::decompose_rows(lines, first, plan.narrow_vectors, seasonal, trend);
      batch::narrow_heads(tables, plan, seasonal, trend, forecast + first * kLanes);
    }
    batch::scatter_forecast_lines(forecast, windows, y + start * OUTPUT);
  }
}

}  // namespace zarn::dlinear
