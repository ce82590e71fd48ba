#pragma once
// A model's tables as the batched forward passes read them: each head's
// bias, its weights input-step-major and the same weights in the orders the
// microkernels stream.

#include <cstddef>

#include "batch/batch_layout.hpp"
#include "core/model_shape.hpp"
#include "core/shapes.hpp"

namespace zarn::dlinear {

// One head (of one channel, or shared). bias: panel_outputs floats, those
// past H zero, panels: panel_count(g) panels (shared heads only); columns_N:
// column_outputs / N column groups for N lanes (each null where no kernel
// reads it). weight:
// the built-in models' tables as trained (input-step-major, element (t, o) at
// t * PRED_LEN + o), for their scalar reference; null for other shapes.
struct HeadTables {
  const float* bias;
  const float* weight;
  const float* panels;
  const float* columns_4;
  const float* columns_8;
  const float* columns_16;
};

// The pair of heads one set of rows goes through: DLinear's seasonal and
// trend heads, or the one head of NLinear and Linear (trend unused).
struct BatchTables {
  HeadTables seasonal;
  HeadTables trend;
};

// A model of any shape: head[kind][h] for h < shape.head_count(); its
// tensors in training's layout for the scalar reference (portable kernel,
// aarch64's NaN rule); finite_weights: no weight is NaN or infinite (else
// windows whose forecast holds a NaN go through the reference again,
// shaped_reference.hpp).
struct ShapedTables {
  ModelShape shape;
  const HeadTables* head[2];
  ModelTensors plain;
  bool finite_weights;

  [[gnu::always_inline]] BatchTables heads_of(std::size_t h) const {
    return BatchTables{head[0][h], shape.head_kinds() > 1 ? head[1][h] : head[0][h]};
  }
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

// One head's weights: element (t, o) at t * step_stride + o * output_stride,
// for t < seq_len, o < pred_len.
struct WeightView {
  const float* data;
  std::size_t seq_len;
  std::size_t pred_len;
  std::size_t step_stride;
  std::size_t output_stride;
  [[gnu::always_inline]] float at(std::size_t t, std::size_t o) const {
    return data[t * step_stride + o * output_stride];
  }
};

// Both packings are permutations of the weights, padded with zeros past H:
// no value changes.

// Floats of the panels, and of the column groups, of one head.
std::size_t panel_table_floats(std::size_t seq_len, std::size_t pred_len);
std::size_t column_table_floats(std::size_t seq_len, std::size_t pred_len);

// panels: panel j holds weight(t, j * PANEL_OUTPUTS + i) at
// j * L * PANEL_OUTPUTS + t * PANEL_OUTPUTS + i.
void pack_panels(const WeightView& weight, float* panels);

// columns: group g holds weight(t, g * lanes + i) at g * L * lanes + t * lanes + i.
void pack_columns(const WeightView& weight, std::size_t lanes, float* columns);

}  // namespace zarn::dlinear
