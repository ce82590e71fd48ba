#pragma once
// The trained etth2 model: its four constant tables (generated at build time
// from models/dlinear/weights/etth2) and its single-window forward pass.

#include <span>

#include "lib/float_array.hpp"
#include "lib/shapes.hpp"

namespace zarn::dlinear::etth2 {

extern const float SEASONAL_BIAS[PRED_LEN];
extern const float SEASONAL_WEIGHT[WEIGHT_LEN];
extern const float TREND_BIAS[PRED_LEN];
extern const float TREND_WEIGHT[WEIGHT_LEN];

inline constexpr Tables TABLES{SEASONAL_BIAS, SEASONAL_WEIGHT, TREND_BIAS, TREND_WEIGHT};

// One window (at least INPUT floats, time-major) in, a new array of OUTPUT
// floats (time-major) out. A window shorter than INPUT is a fatal error.
FloatArray forward(std::span<const float> x);

}  // namespace zarn::dlinear::etth2
