#pragma once

#include <string>

#include "cli/src/lib/model_spec.hpp"

namespace zarn {

// The two-line usage text, built from the program name and dataset names.
std::string usage_text(const ModelSpec& spec);

}  // namespace zarn
