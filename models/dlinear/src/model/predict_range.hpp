#pragma once
// The per-range work of batch prediction: the one function both paths of
// predict (the caller's own loop and each range on the pool) run, for the
// built-in models and any other shape alike.

#include <cstddef>

#include "batch/batch_layout.hpp"
#include "core/model_shape.hpp"
#include "dispatch/kernel_choice.hpp"
#include "model/registry.hpp"

namespace zarn::dlinear {

// Windows per grain that predict asks the pool for: half the kernel's chunk
// of rows. The pool claims pairs of grains (whole chunks) until the last
// round, where each worker takes a single grain, so the workers finish within
// about half a chunk of each other. A lone half chunk runs at about 0.9 of a
// chunk's speed, which the last round alone pays.
constexpr std::size_t predict_grain(const BatchKernel& kernel, const ModelShape& shape = BUILT_IN_SHAPE) {
  const std::size_t half_chunk_rows = kernel.pass->chunk_windows * CHANNELS / 2;
  const std::size_t windows = half_chunk_rows / (shape.individual ? 1 : shape.channels);
  return windows > 1 ? windows : 1;
}

// The built-in model of a dataset as the engine runs it: its compiled tables.
const ShapedTables& shaped_tables_of(Dataset dataset);

// Forecasts `count` consecutive windows of tables.shape: window i is the
// L x C floats at x + i * L * C, its forecast goes to the H x C floats at
// y + i * H * C. Nothing else of y is written. `batch_windows` is the length
// of the whole batch this range belongs to, which tells the kernel whether its
// input comes from beyond the L2 cache. scratch: the kernel's scratch block
// of the calling thread (shaped_scratch_bytes).
inline void predict_range(const BatchKernel& kernel, const ShapedTables& tables, const float* x, float* y,
                          std::size_t count, std::size_t batch_windows, void* scratch) {
  const std::size_t batch_floats = batch_windows * tables.shape.seq_len * tables.shape.channels;
  kernel.pass->forward_shaped(tables, x, y, count, batch_floats >= batch::PREFETCH_MIN_FLOATS, scratch);
}

}  // namespace zarn::dlinear
