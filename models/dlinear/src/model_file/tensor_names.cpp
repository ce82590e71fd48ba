/*
 * Translates between tensor names, TensorId values and positions in a fixed order, for a given
 * model shape. Writing and parsing names share kind_prefix, and likewise both directions of
 * variant names rest on variant_name, so the two sides agree on spelling.
 */
#include "model_file/tensor_names.hpp"

#include <charconv>

namespace zarn::dlinear {
namespace {

std::string_view kind_prefix(Variant variant, std::size_t kind) {
  if (variant != Variant::DLinear) return "Linear";
  return kind == 0 ? "Linear_Seasonal" : "Linear_Trend";
}

// variant_named searches this list, so a variant absent from it cannot be read from a file.
constexpr Variant VARIANTS[] = {Variant::DLinear, Variant::NLinear, Variant::Linear};

}  // namespace

std::string_view variant_name(Variant variant) {
  switch (variant) {
    case Variant::DLinear:
      return "DLinear";
    case Variant::NLinear:
      return "NLinear";
    case Variant::Linear:
      return "Linear";
  }
  return "unknown";
}

std::optional<Variant> variant_named(std::string_view name) {
  for (const Variant variant : VARIANTS) {
    if (name == variant_name(variant)) return variant;
  }
  return std::nullopt;
}

std::string tensor_name(const ModelShape& shape, const TensorId& id) {
  std::string name(kind_prefix(shape.variant, id.kind));
  if (shape.individual) name += '.' + std::to_string(id.head);
  name += id.is_weight ? ".weight" : ".bias";
  return name;
}

// Peels the name from the right: "Linear_Trend.3.bias" loses its suffix, then yields head 3, and
// the remaining "Linear_Trend" selects kind 1.
std::optional<TensorId> tensor_id(const ModelShape& shape, std::string_view name) {
  TensorId id;
  if (name.ends_with(".weight")) {
    name.remove_suffix(7);
  } else if (name.ends_with(".bias")) {
    name.remove_suffix(5);
    id.is_weight = false;
  } else {
    return std::nullopt;
  }
  if (shape.individual) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view digits = name.substr(dot + 1);
    // One spelling per channel: decimal digits, no sign, no leading zero.
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), id.head);
    if (parsed.ec != std::errc{} || parsed.ptr != digits.data() + digits.size()) return std::nullopt;
    // Shared heads skip this block and keep head 0, so a channel number in their names fails the
    // prefix comparison.
    if (id.head >= shape.channels) return std::nullopt;
    name = name.substr(0, dot);
  }
  for (id.kind = 0; id.kind < shape.head_kinds(); ++id.kind) {
    if (name == kind_prefix(shape.variant, id.kind)) return id;
  }
  return std::nullopt;
}

// Inverse of tensor_index. With three heads per kind, index 9 is kind 9 / 6 = 1, head 9 % 6 / 2 =
// 1, and odd, hence a bias; back again, 1 x 6 + 1 x 2 + 1 = 9.
TensorId tensor_at(const ModelShape& shape, std::size_t index) {
  const std::size_t per_kind = tensors_per_kind(shape);
  return TensorId{index / per_kind, index % per_kind / 2, index % 2 == 0};
}

std::size_t tensor_index(const ModelShape& shape, const TensorId& id) {
  return id.kind * tensors_per_kind(shape) + id.head * 2 + (id.is_weight ? 0 : 1);
}

}  // namespace zarn::dlinear
