#pragma once
// A model's tensors packed for one kernel (batch/batch_tables.hpp): each
// head's padded bias, its weight panels and the column groups of the
// kernel's width, and what the scalar reference reads (the tensors as
// trained; for the built-in shape, input-step-major). One owned block.

#include <cstddef>
#include <vector>

#include "batch/batch_tables.hpp"
#include "buffers/kernel_scratch.hpp"
#include "core/model_shape.hpp"

namespace zarn::dlinear {

class PackedTensors {
 public:
  // lanes: the column groups' width (4, 8 or 16; 0: none).
  static PackedTensors pack(const ModelShape& shape, const ModelTensors& tensors, std::size_t lanes);

  const ShapedTables& tables() const noexcept { return tables_; }

 private:
  ScratchBlock storage_;
  std::vector<HeadTables> heads_[2];
  ShapedTables tables_{};
};

}  // namespace zarn::dlinear
