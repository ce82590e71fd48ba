#pragma once
// One batched forward pass, as the source built for its instruction set
// defines it; the kernel list (core/kernels.hpp) gives it its name and the
// instruction set it takes.

#include <cstddef>

#include "batch/batch_tables.hpp"

namespace zarn::dlinear {

struct BatchPass {
  std::size_t vector_bits;    // 128, 256 or 512; 0 for the scalar reference
  std::size_t chunk_windows;  // built-in windows the pass computes side by side
  std::size_t scratch_bytes;  // what one thread's call of `forward` works in (64-byte aligned)
  // The built-in models' shape. x: n time-major windows; y: their n
  // time-major forecasts, nothing else written. prefetch: the windows come
  // from beyond the L2 cache. scratch: scratch_bytes of the calling thread's
  // own. Allocates nothing.
  void (*forward)(const BatchTables& tables, const float* x, float* y, std::size_t n, bool prefetch, void* scratch);
  // Any shape (the built-in one through `forward`'s instance): the same with
  // n windows of L x C floats in, n x H x C out, and shaped_scratch_bytes of
  // scratch.
  std::size_t (*shaped_scratch_bytes)(const ModelShape& shape);
  void (*forward_shaped)(const ShapedTables& tables, const float* x, float* y, std::size_t n, bool prefetch,
                         void* scratch);

  // Column-group lanes the tables must hold (0: none, the scalar reference).
  constexpr std::size_t lanes() const { return vector_bits / 32; }
};

}  // namespace zarn::dlinear
