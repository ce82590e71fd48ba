#pragma once
// One batched forward pass, and the kernels there are, each defined in the
// source built for its own instruction set.

#include <cstddef>
#include <string_view>

#include "batch/batch_tables.hpp"
#include "cpu/cpu_features.hpp"

namespace zarn::dlinear {

struct BatchKernel {
  std::string_view name;      // as ZARN_KERNEL names it
  Isa isa;                    // what the processor must offer
  std::size_t vector_bits;    // 128, 256 or 512; 0 for the scalar reference
  std::size_t chunk_windows;  // windows the kernel computes side by side
  std::size_t scratch_bytes;  // what one thread's call works in (64-byte aligned)
  // x: n time-major windows; y: their n time-major forecasts, nothing else
  // written. prefetch: the windows come from beyond the L2 cache. scratch:
  // scratch_bytes of the calling thread's own. Allocates nothing.
  void (*forward)(const BatchTables& tables, const float* x, float* y, std::size_t n, bool prefetch, void* scratch);
};

// Each kernel in its instruction set's namespace, beside its trait; a build
// has the kernels of its architecture.
#if defined(__x86_64__)
namespace batch::avx512 {
extern const BatchKernel KERNEL;
}
namespace batch::avx2 {
extern const BatchKernel KERNEL;
extern const BatchKernel CHUNK_KERNEL;  // whole-chunk tiles
}  // namespace batch::avx2
namespace batch::sse2 {
extern const BatchKernel KERNEL;        // sse2_pairs: pair tiles
extern const BatchKernel CHUNK_KERNEL;  // sse2: whole-chunk tiles
}  // namespace batch::sse2
#elif defined(__aarch64__)
namespace batch::neon {
extern const BatchKernel KERNEL;
}
#endif
extern const BatchKernel PORTABLE_KERNEL;

}  // namespace zarn::dlinear
