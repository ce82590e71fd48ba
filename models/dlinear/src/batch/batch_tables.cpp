/*
 * Reorders one head's weights into output groups with input steps in sequence, zero-filling
 * outputs past pred_len. Each destination must hold the floats its matching size function returns,
 * since packing writes the padding too.
 */
#include "batch/batch_tables.hpp"

namespace zarn::dlinear {

std::size_t panel_table_floats(std::size_t seq_len, std::size_t pred_len) {
  return seq_len * batch::round_up(pred_len, batch::PANEL_GROUP);
}

std::size_t column_table_floats(std::size_t seq_len, std::size_t pred_len) {
  return seq_len * batch::round_up(pred_len, batch::COLUMN_GROUP);
}

void pack_panels(const WeightView& weight, float* panels) {
  using batch::PANEL_OUTPUTS;
  const std::size_t outputs = batch::round_up(weight.pred_len, batch::PANEL_GROUP);
  const std::size_t floats = weight.seq_len * PANEL_OUTPUTS;
  for (std::size_t j = 0; j < outputs / PANEL_OUTPUTS; ++j) {
    for (std::size_t t = 0; t < weight.seq_len; ++t) {
      for (std::size_t i = 0; i < PANEL_OUTPUTS; ++i) {
        const std::size_t o = j * PANEL_OUTPUTS + i;
        // The bound is tested before the read: with densely stored steps, at(t, pred_len) would be
        // step t + 1's first weight.
        panels[j * floats + t * PANEL_OUTPUTS + i] = o < weight.pred_len ? weight.at(t, o) : 0.0f;
      }
    }
  }
}

void pack_columns(const WeightView& weight, std::size_t lanes, float* columns) {
  const std::size_t outputs = batch::round_up(weight.pred_len, batch::COLUMN_GROUP);
  // lanes must divide outputs, or the division drops the last ones.
  for (std::size_t g = 0; g < outputs / lanes; ++g) {
    for (std::size_t t = 0; t < weight.seq_len; ++t) {
      for (std::size_t i = 0; i < lanes; ++i) {
        const std::size_t o = g * lanes + i;
        // With lanes 8 and seq_len 10, g = 1, t = 2, i = 3 puts output 11 at 80 + 16 + 3 = 99.
        columns[g * weight.seq_len * lanes + t * lanes + i] = o < weight.pred_len ? weight.at(t, o) : 0.0f;
      }
    }
  }
}

}  // namespace zarn::dlinear
