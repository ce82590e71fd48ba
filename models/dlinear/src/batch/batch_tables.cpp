#include "batch/batch_tables.hpp"

namespace zarn::dlinear {

void pack_panels(const float* weight, float* panels) {
  using batch::PANEL_FLOATS;
  using batch::PANEL_OUTPUTS;
  for (std::size_t j = 0; j < batch::PANELS; ++j) {
    for (std::size_t t = 0; t < SEQ_LEN; ++t) {
      for (std::size_t i = 0; i < PANEL_OUTPUTS; ++i) {
        panels[j * PANEL_FLOATS + t * PANEL_OUTPUTS + i] = weight[t * PRED_LEN + j * PANEL_OUTPUTS + i];
      }
    }
  }
}

void pack_columns(const float* weight, std::size_t lanes, float* columns) {
  for (std::size_t g = 0; g < PRED_LEN / lanes; ++g) {
    for (std::size_t t = 0; t < SEQ_LEN; ++t) {
      for (std::size_t i = 0; i < lanes; ++i) {
        columns[g * SEQ_LEN * lanes + t * lanes + i] = weight[t * PRED_LEN + g * lanes + i];
      }
    }
  }
}

}  // namespace zarn::dlinear
