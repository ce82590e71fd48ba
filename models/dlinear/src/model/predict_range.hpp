#pragma once
// The per-range work of batch prediction: the one function both paths of
// predict (the caller's own loop and each range on the pool) run.

#include <cstddef>

#include "dispatch/kernel_choice.hpp"
#include "model/registry.hpp"

namespace zarn::dlinear {

// Windows per grain that predict asks the pool for: half the kernel's chunk.
// The pool claims pairs of grains (whole chunks) until the last round, where
// each worker takes a single grain, so the workers finish within about half
// a chunk of each other. A lone half chunk runs at about 0.9 of a chunk's
// speed, which the last round alone pays.
constexpr std::size_t predict_grain(const BatchKernel& kernel) {
  return kernel.pass->chunk_windows > 1 ? kernel.pass->chunk_windows / 2 : 1;
}

const BatchTables& batch_tables_of(Dataset dataset);

// Forecasts `count` consecutive windows: window i is the INPUT floats at
// x + i * INPUT, its forecast goes to the OUTPUT floats at y + i * OUTPUT.
// Windows are done in ascending order; nothing else of y is written.
// `batch_windows` is the length of the whole batch this range belongs to,
// which tells the kernel whether its input comes from beyond the L2 cache.
// scratch: the kernel's scratch block of the calling thread.
inline void predict_range(const BatchKernel& kernel, const BatchTables& tables, const float* x, float* y,
                          std::size_t count, std::size_t batch_windows, void* scratch) {
  kernel.pass->forward(tables, x, y, count, batch_windows >= batch::PREFETCH_MIN_WINDOWS, scratch);
}

}  // namespace zarn::dlinear
