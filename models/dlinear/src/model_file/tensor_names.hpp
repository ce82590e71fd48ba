#pragma once
// The tensor names of a model file: a linear layer's weight and bias per kind
// of head, with the channel between prefix and suffix for per-channel heads
// ("Linear_Seasonal.weight", "Linear_Trend.3.bias").

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/model_shape.hpp"

namespace zarn::dlinear {

// Which tensor a name stands for: the kind of head (0: seasonal or the one
// head, 1: trend), the head (the channel, or 0 when shared), weight or bias.
struct TensorId {
  std::size_t kind = 0;
  std::size_t head = 0;
  bool is_weight = true;
  friend bool operator==(const TensorId&, const TensorId&) = default;
};

// "DLinear", "NLinear", "Linear": the variants as files and reports name them.
std::string_view variant_name(Variant variant);
std::optional<Variant> variant_named(std::string_view name);

std::string tensor_name(const ModelShape& shape, const TensorId& id);

// The tensor `name` stands for in a model of `shape`; nothing when the model
// has no tensor of that name (channel out of range, leading zeros, unknown
// prefix or suffix).
std::optional<TensorId> tensor_id(const ModelShape& shape, std::string_view name);

// Tensors per kind of head, weight and bias each.
inline std::size_t tensors_per_kind(const ModelShape& shape) { return 2 * shape.head_count(); }

// The tensor at position `index` of the order kind, head, weight before bias.
TensorId tensor_at(const ModelShape& shape, std::size_t index);
std::size_t tensor_index(const ModelShape& shape, const TensorId& id);

}  // namespace zarn::dlinear
