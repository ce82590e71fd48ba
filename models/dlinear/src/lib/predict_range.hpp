#pragma once
// The per-range work of batch prediction: the one function both paths of
// predict (the caller's own loop and each chunk on the pool) run, so a faster
// kernel replaces it in one place.

#include <cstddef>

#include "kernels/batch_avx2.hpp"
#include "lib/registry.hpp"

namespace zarn::dlinear {

// Windows per grain that predict asks the pool for: the batched kernel's
// chunk. A whole tile would leave the workers up to a tile apart at the end of
// a call (5 % at 15 threads and 4,096 windows); a lone chunk runs at nearly
// the tile's speed.
inline constexpr std::size_t PREDICT_GRAIN = batch::kChunkWindows;

// Forecasts `count` consecutive windows: window i is the INPUT floats at
// x + i * INPUT, its forecast goes to the OUTPUT floats at y + i * OUTPUT.
// Windows are done in ascending order; nothing else of y is written.
// `batch_windows` is the length of the whole batch this range belongs to,
// which tells the kernel whether its input comes from beyond the L2 cache.
void predict_range(Dataset dataset, const float* x, float* y, std::size_t count, std::size_t batch_windows);

}  // namespace zarn::dlinear
