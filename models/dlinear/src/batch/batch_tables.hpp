#pragma once
// A dataset's tables as the batched forward passes read them: each head's
// bias, its weights as trained (input-step-major) and the same weights in
// the orders the microkernels stream.

#include <cstddef>

#include "batch/batch_layout.hpp"
#include "core/shapes.hpp"

namespace zarn::dlinear {

struct HeadTables {
  const float* bias;        // PRED_LEN
  const float* weight;      // WEIGHT_LEN, element (t, o) at t * PRED_LEN + o
  const float* panels;      // WEIGHT_LEN, see pack_panels
  const float* columns_4;   // WEIGHT_LEN, see pack_columns, 4 lanes
  const float* columns_8;   // the same for 8 lanes
  const float* columns_16;  // and for 16
};

struct BatchTables {
  HeadTables seasonal;
  HeadTables trend;
};

// The column groups for vectors of `lanes` floats.
template <std::size_t lanes>
constexpr const float* columns_for(const HeadTables& head) {
  static_assert(lanes == 4 || lanes == 8 || lanes == 16);
  if constexpr (lanes == 4) {
    return head.columns_4;
  } else if constexpr (lanes == 8) {
    return head.columns_8;
  } else {
    return head.columns_16;
  }
}

// Both packings are pure permutations of an input-step-major weight table
// (element (t, o) at t * PRED_LEN + o): no value changes.

// panels: PANELS panels; panel j holds weight(t, j * PANEL_OUTPUTS + i) at
// j * PANEL_FLOATS + t * PANEL_OUTPUTS + i.
void pack_panels(const float* weight, float* panels);

// columns: PRED_LEN / lanes groups; group g holds weight(t, g * lanes + i) at
// g * SEQ_LEN * lanes + t * lanes + i.
void pack_columns(const float* weight, std::size_t lanes, float* columns);

}  // namespace zarn::dlinear
