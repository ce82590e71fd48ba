#include "shape_mix.hpp"

namespace zarn::bench {

using dlinear::Variant;

// Each head output's L products and their L additions and its bias;
// DLinear's two heads and their sum, the moving average's k additions, its
// division and the seasonal subtraction per step; NLinear's subtraction per
// step and addition per output.
WindowMix scalar_mix(const dlinear::ModelShape& s) {
  const double L = static_cast<double>(s.seq_len), H = static_cast<double>(s.pred_len);
  const double C = static_cast<double>(s.channels), k = static_cast<double>(s.kernel_size);
  switch (s.variant) {
    case Variant::DLinear:
      return {2 * H * L * C, (2 * H * (L + 1) + H + L * k + L) * C, L * C};
    case Variant::NLinear:
      return {H * L * C, (H * (L + 1) + H + L) * C, 0};
    case Variant::Linear:
      break;
  }
  return {H * L * C, H * (L + 1) * C, 0};
}

WindowMix vector_mix(const dlinear::ModelShape& shape, int bits) {
  const double lanes = bits / 32.0;
  const WindowMix scalar = scalar_mix(shape);
  return {scalar.mul / lanes, scalar.add / lanes, scalar.div / lanes};
}

}  // namespace zarn::bench
