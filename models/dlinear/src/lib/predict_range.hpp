#pragma once
// The per-range work of batch prediction: the one function both paths of
// predict (the caller's own loop and each chunk on the pool) run, so a faster
// kernel replaces it in one place.

#include <cstddef>

#include "kernels/batch_avx2.hpp"
#include "lib/registry.hpp"

namespace zarn::dlinear {

// Windows per grain that predict asks the pool for: half the batched kernel's
// chunk. The pool claims pairs of grains (whole chunks) until the last round,
// where each worker takes a single grain, so the workers finish within about
// half a chunk of each other: with whole chunks as grains a straggler held up
// a call of 16 windows per thread by half a claim round. A lone half chunk
// runs at about 0.9 of a chunk's speed, which the last round alone pays.
inline constexpr std::size_t PREDICT_GRAIN = batch::kChunkWindows / 2;

// Forecasts `count` consecutive windows: window i is the INPUT floats at
// x + i * INPUT, its forecast goes to the OUTPUT floats at y + i * OUTPUT.
// Windows are done in ascending order; nothing else of y is written.
// `batch_windows` is the length of the whole batch this range belongs to,
// which tells the kernel whether its input comes from beyond the L2 cache.
void predict_range(Dataset dataset, const float* x, float* y, std::size_t count, std::size_t batch_windows);

}  // namespace zarn::dlinear
