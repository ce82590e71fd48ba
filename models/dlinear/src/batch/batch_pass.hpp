#pragma once
// One batched forward pass, as the source built for its instruction set
// defines it; the kernel list (core/kernels.hpp) gives it its name and the
// instruction set it takes.

#include <cstddef>

#include "batch/batch_tables.hpp"

namespace zarn::dlinear {

struct BatchPass {
  std::size_t vector_bits;    // 128, 256 or 512; 0 for the scalar reference
  std::size_t chunk_windows;  // windows the pass computes side by side
  std::size_t scratch_bytes;  // what one thread's call works in (64-byte aligned)
  // x: n time-major windows; y: their n time-major forecasts, nothing else
  // written. prefetch: the windows come from beyond the L2 cache. scratch:
  // scratch_bytes of the calling thread's own. Allocates nothing.
  void (*forward)(const BatchTables& tables, const float* x, float* y, std::size_t n, bool prefetch, void* scratch);
};

}  // namespace zarn::dlinear
