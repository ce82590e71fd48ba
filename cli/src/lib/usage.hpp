#pragma once

#include <string>
#include <string_view>

#include "cli/src/lib/model_spec.hpp"

namespace zarn {

// The two-line usage text, built from the program name and dataset names
// (or the spec's own usage text when it has one).
std::string usage_text(const ModelSpec& spec);

// The dataset names joined by `separator`: "ETTh1|ETTh2|..." for a usage
// text, "ETTh1, ETTh2, ..." for the unknown-dataset line.
std::string dataset_names(const ModelSpec& spec, std::string_view separator);

// The line for a dataset name the model refused: "unknown dataset X
// (expected one of ...)".
std::string unknown_dataset_message(const ModelSpec& spec, std::string_view data);

}  // namespace zarn
