#pragma once
// The scalar reference for a model of any shape as the batched passes hold
// it: the built-in shape from its input-step-major tables, any other from its
// tensors in training's layout. Built for the architecture's baseline: the
// kernel sources call it, never inline it. The portable kernel runs it once
// per window; a window whose forecast holds a NaN is computed again by it where a
// vector pass cannot pin a NaN's payload: on aarch64 (whose NaN rule is not
// x86's), and for models whose weights hold a NaN or infinity (the vector
// products leave their operand order to the compiler, which only matters
// when both factors are NaN, and a finite weight never is). A NaN never
// vanishes in these operations, so a window whose forecast holds none met
// none.

#include <cstddef>

#include "batch/batch_tables.hpp"

namespace zarn::dlinear::batch {

// Scratch bytes of reference_window.
std::size_t reference_scratch_bytes(const ModelShape& shape);

// One window: x, L x C floats; y, H x C floats.
void reference_window(const ShapedTables& tables, const float* x, float* y, void* scratch);

// Whether any of the floats is a NaN.
bool holds_nan(const float* values, std::size_t count);

// The n windows at x again through the reference where their forecast at y
// holds a NaN.
void redo_nan_windows(const ShapedTables& tables, const float* x, float* y, std::size_t n, void* scratch);

}  // namespace zarn::dlinear::batch
