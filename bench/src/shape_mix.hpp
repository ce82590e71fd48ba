#pragma once
// The operation mix of one window of a model of any shape, the counts the
// limit probe for that model runs (mix_probe.hpp).

#include "core/model_shape.hpp"
#include "mix_probe.hpp"

namespace zarn::bench {

// Scalar operations of one window of `shape`.
WindowMix scalar_mix(const dlinear::ModelShape& shape);

// The same in `bits`-bit vectors of floats.
WindowMix vector_mix(const dlinear::ModelShape& shape, int bits);

}  // namespace zarn::bench
