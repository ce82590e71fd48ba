#pragma once
// A dataset's tables as the batched forward pass reads them: the head weights
// in two orders, one per kind of microkernel.

#include "kernels/batch_layout.hpp"
#include "lib/shapes.hpp"

namespace zarn::dlinear {

struct BatchTables {
  const float* seasonal_bias;     // PRED_LEN
  const float* seasonal_panels;   // WEIGHT_LEN, see pack_panels
  const float* seasonal_columns;  // WEIGHT_LEN, see pack_columns
  const float* trend_bias;
  const float* trend_panels;
  const float* trend_columns;
};

// Both packings are pure permutations of an input-step-major weight table
// (element (t, o) at t * PRED_LEN + o): no value changes.

// panels: kPanels panels; panel j holds weight(t, j * kPanelOutputs + i) at
// j * kPanelFloats + t * kPanelOutputs + i.
void pack_panels(const float* weight, float* panels);

// columns: kColumnGroups groups; group g holds weight(t, g * kLanes + i) at
// g * kColumnFloats + t * kLanes + i.
void pack_columns(const float* weight, float* columns);

}  // namespace zarn::dlinear
