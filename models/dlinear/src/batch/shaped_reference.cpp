/*
 * Runs windows one at a time through a scalar reference, picking the built-in-shape or any-shape
 * routine by the tables' shape, and reruns just those windows of a batch whose forecast holds a
 * NaN.
 */
#include "batch/shaped_reference.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "batch/batch_geometry.hpp"
#include "reference/model_reference.hpp"
#include "reference/reference_scalar.hpp"

namespace zarn::dlinear::batch {

std::size_t reference_scratch_bytes(const ModelShape& shape) {
  // The larger of the two routines' needs, so one block serves whichever reference_window picks.
  return std::max(sizeof(ReferenceScratch), reference_scratch_floats(shape) * sizeof(float));
}

void reference_window(const ShapedTables& tables, const float* x, float* y, void* scratch) {
  if (BuiltInGeometry::matches(tables.shape)) {
    const BatchTables heads = tables.heads_of(0);
    const Tables plain{heads.seasonal.bias, heads.seasonal.weight, heads.trend.bias, heads.trend.weight};
    forward_reference_scalar(plain, x, y, *static_cast<ReferenceScratch*>(scratch));
  } else {
    forward_reference(tables.shape, tables.plain, x, y, static_cast<float*>(scratch));
  }
}

bool holds_nan(const float* values, std::size_t count) {
  bool nan = false;
  // With the sign bit masked off, infinity is 0x7F800000 and anything above it is a NaN:
  // 0x7FC00000 counts, minus infinity (0xFF800000) does not.
  for (std::size_t i = 0; i < count; ++i) nan |= (std::bit_cast<std::uint32_t>(values[i]) & 0x7FFFFFFFu) > 0x7F800000u;
  return nan;
}

void redo_nan_windows(const ShapedTables& tables, const float* x, float* y, std::size_t n, void* scratch) {
  const std::size_t input = tables.shape.seq_len * tables.shape.channels;
  const std::size_t output = tables.shape.pred_len * tables.shape.channels;
  for (std::size_t w = 0; w < n; ++w) {
    // The rerun reads x again, so x must still hold the inputs.
    if (holds_nan(y + w * output, output)) reference_window(tables, x + w * input, y + w * output, scratch);
  }
}

}  // namespace zarn::dlinear::batch
