// The scalar reference once per window, built for the baseline of the
// architecture: the kernel that ZARN_KERNEL=portable names, which every
// faster one must match.

#include "batch/batch_pass.hpp"
#include "batch/shaped_reference.hpp"
#include "reference/reference_scalar.hpp"

namespace zarn::dlinear::batch::portable {
namespace {

void forward_portable(const BatchTables& tables, const float* x, float* y, std::size_t n, bool, void* scratch) {
  const Tables plain{tables.seasonal.bias, tables.seasonal.weight, tables.trend.bias, tables.trend.weight};
  auto& window_scratch = *static_cast<ReferenceScratch*>(scratch);
  for (std::size_t i = 0; i < n; ++i) forward_reference_scalar(plain, x + i * INPUT, y + i * OUTPUT, window_scratch);
}

void forward_portable_shaped(const ShapedTables& tables, const float* x, float* y, std::size_t n, bool, void* scratch) {
  const std::size_t input = tables.shape.seq_len * tables.shape.channels;
  const std::size_t output = tables.shape.pred_len * tables.shape.channels;
  for (std::size_t i = 0; i < n; ++i) reference_window(tables, x + i * input, y + i * output, scratch);
}

}  // namespace

extern const BatchPass WINDOW{
    0, 1, sizeof(ReferenceScratch), forward_portable, reference_scratch_bytes, forward_portable_shaped};

}  // namespace zarn::dlinear::batch::portable
