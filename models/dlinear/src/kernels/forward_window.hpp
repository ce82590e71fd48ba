#pragma once
// The single-window forward pass shared by the four dataset modules; each
// module passes its own tables and its own source position, so fatal errors
// name the dataset's model module.

#include <span>
#include <vector>

#include "lib/shapes.hpp"
#include "source_location.hpp"

namespace zarn::dlinear {

std::vector<float> forward_window(const Tables& tables, std::span<const float> x, SourceLocation where);

}  // namespace zarn::dlinear
