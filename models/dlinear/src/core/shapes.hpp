#pragma once
// Window geometry of the DLinear model and the four constant tables of one
// dataset.

#include <cstddef>

namespace zarn::dlinear {

inline constexpr std::size_t SEQ_LEN = 336;                        // input time steps
inline constexpr std::size_t PRED_LEN = 96;                        // forecast time steps
inline constexpr std::size_t CHANNELS = 7;                         // variables per time step
inline constexpr std::size_t INPUT = SEQ_LEN * CHANNELS;           // 2352 floats
inline constexpr std::size_t OUTPUT = PRED_LEN * CHANNELS;         // 672 floats
inline constexpr std::size_t KERNEL_SIZE = 25;                     // moving-average length
inline constexpr std::size_t EDGE_PAD = (KERNEL_SIZE - 1) / 2;     // 12
inline constexpr std::size_t PADDED_LEN = SEQ_LEN + 2 * EDGE_PAD;  // 360
inline constexpr std::size_t WEIGHT_LEN = SEQ_LEN * PRED_LEN;      // 32256

// Weight tables are input-step-major: element (t, o) at t * PRED_LEN + o.
struct Tables {
  const float* seasonal_bias;    // PRED_LEN
  const float* seasonal_weight;  // WEIGHT_LEN
  const float* trend_bias;       // PRED_LEN
  const float* trend_weight;     // WEIGHT_LEN
};

}  // namespace zarn::dlinear
