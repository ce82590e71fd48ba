#pragma once
// The block for people on standard error and the JSON document.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model_shape.hpp"
#include "latency_options.hpp"
#include "peak_search.hpp"
#include "summary.hpp"

namespace zarn::latency {

// Where and how a run was made.
struct RunContext {
  const LatencyOptions* options = nullptr;
  std::uint64_t servers = 1;
  std::string kernel;
  std::string processor;
  std::uint64_t cores = 1;
  // A model file's shape (options->model names the file); none for a
  // built-in model.
  std::optional<dlinear::ModelShape> model_shape;
};

// Several lines, each ending in a newline.
std::string human_block(const RunContext& context, const Summary& summary);

// "find-peak step N: ..." as printed while the search goes on.
std::string peak_step_line(std::size_t index, const PeakStep& step, double percentile);

// A JSON object (no trailing newline) of one run.
std::string run_json(const RunContext& context, const Summary& summary);

// The whole document: the run, and the search when there was one.
std::string json_document(const RunContext& context, const Summary& summary, const PeakResult* search);

// `text` as a JSON string literal.
std::string json_string(std::string_view text);

// At most `decimals` decimals, trailing zeros dropped: 0.5, 1000.
std::string decimal_text(double value, int decimals = 3);

// Thousands separated by commas: 12,345.
std::string grouped(std::uint64_t value);

}  // namespace zarn::latency
