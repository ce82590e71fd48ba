#pragma once
// The forward pass of a model of any shape (core/model_shape.hpp), one scalar
// operation at a time in the order that fixes the bits: every engine kernel is
// tested against it, and once per window it is the portable kernel.

#include <cstddef>

#include "core/model_shape.hpp"

namespace zarn::dlinear {

// Floats of scratch forward_reference needs for one window of `shape`.
std::size_t reference_scratch_floats(const ModelShape& shape);

// x: L x C floats, time-major (step t, channel c at t * C + c). out: H x C
// floats, time-major. scratch: reference_scratch_floats(shape) floats. The
// shape must be valid (engine/model_engine.hpp, shape_refusal).
void forward_reference(const ModelShape& shape, const ModelTensors& tensors, const float* x, float* out,
                       float* scratch);

// The same with a scratch of its own.
void forward_reference(const ModelShape& shape, const ModelTensors& tensors, const float* x, float* out);

}  // namespace zarn::dlinear
