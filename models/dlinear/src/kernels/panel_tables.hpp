#pragma once
// Head weights in the order the batched microkernels stream them.

#include "kernels/batch_layout.hpp"
#include "lib/shapes.hpp"

namespace zarn::dlinear {

struct PanelTables {
  const float* seasonal_bias;    // PRED_LEN
  const float* seasonal_panels;  // WEIGHT_LEN, see pack_panels
  const float* trend_bias;       // PRED_LEN
  const float* trend_panels;     // WEIGHT_LEN
};

// weight: input-step-major (t * PRED_LEN + o). panels: kPanels panels, panel j
// holding element (t, i) = weight(t, j * kPanelOutputs + i) at
// j * kPanelFloats + t * kPanelOutputs + i. A pure permutation: no value changes.
void pack_panels(const float* weight, float* panels);

}  // namespace zarn::dlinear
