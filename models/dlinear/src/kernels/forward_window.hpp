#pragma once
// The single-window forward pass shared by the four dataset modules; each
// module passes its own tables and its own source position, so fatal errors
// name the dataset's model module.

#include <span>

#include "kernels/float_array.hpp"
#include "lib/shapes.hpp"
#include "source_location.hpp"

namespace zarn::dlinear {

// x: one window, time-major; only its first INPUT floats are read. A shorter
// window is a fatal error reported at `where`. Returns OUTPUT floats,
// time-major, bit-identical to forward_reference_scalar.
FloatArray forward_window(const Tables& tables, std::span<const float> x, SourceLocation where);

}  // namespace zarn::dlinear
