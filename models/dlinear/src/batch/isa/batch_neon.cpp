// The batched forward pass on aarch64's 128-bit vectors: the kernel templates
// instantiated once for Advanced SIMD, then every window whose forecast holds
// a NaN computed again by the scalar reference, whose operations follow the
// x86 NaN rule (reference/ordered_add.hpp; batch/shaped_reference.hpp).

#include <algorithm>

#include "batch/forward_chunks.hpp"
#include "batch/shaped_reference.hpp"
#include "reference/reference_scalar.hpp"
#include "simd/vector_neon.hpp"

namespace zarn::dlinear::batch::neon {
namespace {

constexpr BatchPass VECTOR_PASS = make_batch_pass<Pairs>();

void forward_with_nan_rule(const BatchTables& tables, const float* x, float* y, std::size_t n, bool prefetch,
                           void* scratch) {
  VECTOR_PASS.forward(tables, x, y, n, prefetch, scratch);
  const Tables plain{tables.seasonal.bias, tables.seasonal.weight, tables.trend.bias, tables.trend.weight};
  // The vector pass is done with the scratch block, which is large enough for both.
  auto& window_scratch = *static_cast<ReferenceScratch*>(scratch);
  for (std::size_t w = 0; w < n; ++w) {
    if (holds_nan(y + w * OUTPUT, OUTPUT))
      forward_reference_scalar(plain, x + w * INPUT, y + w * OUTPUT, window_scratch);
  }
}

void forward_shaped_with_nan_rule(const ShapedTables& tables, const float* x, float* y, std::size_t n, bool prefetch,
                                  void* scratch) {
  VECTOR_PASS.forward_shaped(tables, x, y, n, prefetch, scratch);
  if (tables.finite_weights) redo_nan_windows(tables, x, y, n, scratch);
}

}  // namespace

extern const BatchPass PAIRS{VECTOR_PASS.vector_bits,
                             VECTOR_PASS.chunk_windows,
                             std::max(VECTOR_PASS.scratch_bytes, sizeof(ReferenceScratch)),
                             forward_with_nan_rule,
                             VECTOR_PASS.shaped_scratch_bytes,
                             forward_shaped_with_nan_rule};

}  // namespace zarn::dlinear::batch::neon
