#include "model/packed_tensors.hpp"

#include <cmath>
#include <cstring>

#include "batch/batch_geometry.hpp"

namespace zarn::dlinear {
namespace {

// Floats of each part of one head, each a whole number of 64-byte lines,
// and of the tensors as trained of one kind (all its heads).
struct Sizes {
  std::size_t bias, panels, columns, weight, plain_weight, plain_bias;
  std::size_t total(std::size_t kinds, std::size_t heads) const {
    return kinds * (plain_weight + plain_bias + heads * (bias + panels + columns + weight));
  }
};

constexpr std::size_t lines(std::size_t floats) { return batch::round_up(floats, 16); }

Sizes sizes_of(const ModelShape& shape, std::size_t lanes) {
  const std::size_t L = shape.seq_len;
  const std::size_t H = shape.pred_len;
  const std::size_t heads = shape.head_count();
  const bool built_in = batch::BuiltInGeometry::matches(shape);
  // Only the pair tiles of shared heads read panels: per-channel heads run
  // through the column groups alone (window_rows.hpp), and the scalar
  // reference (lanes 0) reads the tensors as trained.
  const bool panels = lanes > 0 && !shape.individual;
  // The bias covers the panels' and the column groups' padded outputs.
  return Sizes{lines(batch::round_up(H, 3 * batch::COLUMN_GROUP)),
               panels ? lines(panel_table_floats(L, H)) : 0,
               lanes > 0 ? lines(column_table_floats(L, H)) : 0,
               built_in ? lines(L * H) : 0,
               built_in ? 0 : lines(heads * L * H),
               built_in ? 0 : lines(heads * H)};
}

}  // namespace

PackedTensors PackedTensors::pack(const ModelShape& shape, const ModelTensors& tensors, std::size_t lanes) {
  const std::size_t L = shape.seq_len;
  const std::size_t H = shape.pred_len;
  const std::size_t heads = shape.head_count();
  const Sizes sizes = sizes_of(shape, lanes);
  PackedTensors packed;
  packed.storage_ = ScratchBlock::allocate(sizes.total(shape.head_kinds(), heads) * sizeof(float));
  float* at = static_cast<float*>(packed.storage_.get());
  auto take = [&](std::size_t floats) {
    float* part = at;
    at += floats;
    return part;
  };
  bool finite = true;
  ModelTensors plain{};
  for (std::size_t kind = 0; kind < shape.head_kinds(); ++kind) {
    if (sizes.plain_weight > 0) {
      float* plain_weight = take(sizes.plain_weight);
      float* plain_bias = take(sizes.plain_bias);
      std::memcpy(plain_weight, tensors.head[kind].weight, heads * L * H * sizeof(float));
      std::memcpy(plain_bias, tensors.head[kind].bias, heads * H * sizeof(float));
      plain.head[kind] = {plain_weight, plain_bias};
    }
    packed.heads_[kind].resize(heads);
    for (std::size_t h = 0; h < heads; ++h) {
      // Training's layout: (o, t) of head h at (h * H + o) * L + t.
      const float* weight = tensors.head[kind].weight + h * H * L;
      const WeightView view{weight, L, H, 1, L};
      for (std::size_t i = 0; i < H * L; ++i) finite = finite && std::isfinite(weight[i]);
      HeadTables& head = packed.heads_[kind][h];
      float* bias = take(sizes.bias);
      std::memset(bias, 0, sizes.bias * sizeof(float));
      std::memcpy(bias, tensors.head[kind].bias + h * H, H * sizeof(float));
      float* panels = nullptr;
      if (sizes.panels > 0) {
        panels = take(sizes.panels);
        pack_panels(view, panels);
      }
      head = HeadTables{bias, nullptr, panels, nullptr, nullptr, nullptr};
      if (lanes > 0) {
        float* columns = take(sizes.columns);
        pack_columns(view, lanes, columns);
        (lanes == 4 ? head.columns_4 : lanes == 8 ? head.columns_8 : head.columns_16) = columns;
      }
      if (sizes.weight > 0) {
        float* steps_major = take(sizes.weight);
        for (std::size_t t = 0; t < L; ++t) {
          for (std::size_t o = 0; o < H; ++o) steps_major[t * H + o] = view.at(t, o);
        }
        head.weight = steps_major;
      }
    }
  }
  packed.tables_ = ShapedTables{shape, {packed.heads_[0].data(), packed.heads_[1].data()}, plain, finite};
  return packed;
}

}  // namespace zarn::dlinear
