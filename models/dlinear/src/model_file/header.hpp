#pragma once
// The JSON header of a model file, checked against the data section that
// follows it: the configuration from "__metadata__", and each tensor's place.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/model_shape.hpp"
#include "model_file/tensor_names.hpp"

namespace zarn::dlinear {

// One tensor's bytes [begin, end) within the data section.
struct TensorPlace {
  TensorId id;
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

struct HeaderLayout {
  ModelShape shape;
  // Every tensor of the shape once, in increasing `begin`; together they
  // cover the data section exactly.
  std::vector<TensorPlace> places;
};

// The layout `text` describes for a data section of `data_bytes` bytes, or
// what is wrong with it (one line of text, no trailing newline).
std::variant<HeaderLayout, std::string> parse_header(std::string_view text, std::uint64_t data_bytes);

}  // namespace zarn::dlinear
