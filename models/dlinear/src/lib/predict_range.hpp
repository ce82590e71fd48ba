#pragma once
// The per-range work of batch prediction: the one function both paths of
// predict (the caller's own loop and each chunk on the pool) run, so a faster
// kernel replaces it in one place.

#include <cstddef>

#include "kernels/batch_avx2.hpp"
#include "lib/registry.hpp"

namespace zarn::dlinear {

// Windows per chunk that predict asks the pool for: the batched kernel's tile,
// so every chunk but the last runs at full width.
inline constexpr std::size_t PREDICT_GRAIN = kWindowTile;

// Forecasts `count` consecutive windows: window i is the INPUT floats at
// x + i * INPUT, its forecast goes to the OUTPUT floats at y + i * OUTPUT.
// Windows are done in ascending order; nothing else of y is written.
void predict_range(Dataset dataset, const float* x, float* y, std::size_t count);

}  // namespace zarn::dlinear
