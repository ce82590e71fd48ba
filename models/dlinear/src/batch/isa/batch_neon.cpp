// The batched forward pass on aarch64's 128-bit vectors: the kernel templates
// instantiated once for Advanced SIMD, then every window whose forecast holds
// a NaN computed again by the scalar reference, whose operations follow the
// x86 NaN rule (reference/ordered_add.hpp). A NaN never vanishes in these
// operations (sums, differences, products, division by 25), so a window whose
// forecast holds none met none, and its bits are IEEE's on every processor.

#include <algorithm>
#include <bit>
#include <cstdint>

#include "batch/forward_chunks.hpp"
#include "reference/reference_scalar.hpp"
#include "simd/vector_neon.hpp"

namespace zarn::dlinear::batch::neon {
namespace {

constexpr BatchPass VECTOR_PASS = make_batch_pass<Pairs>();

bool holds_nan(const float* values, std::size_t count) {
  bool nan = false;
  for (std::size_t i = 0; i < count; ++i) nan |= (std::bit_cast<std::uint32_t>(values[i]) & 0x7FFFFFFFu) > 0x7F800000u;
  return nan;
}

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

}  // namespace

extern const BatchPass PAIRS{VECTOR_PASS.vector_bits, VECTOR_PASS.chunk_windows,
                             std::max(VECTOR_PASS.scratch_bytes, sizeof(ReferenceScratch)), forward_with_nan_rule};

}  // namespace zarn::dlinear::batch::neon
