/*
 * Builds the usage text and the unknown-dataset message from a ModelSpec. Both list the datasets
 * through dataset_names, in the order the spec holds them, and differ only in the separator.
 */
#include "cli/src/lib/usage.hpp"

namespace zarn {

std::string dataset_names(const ModelSpec& spec, std::string_view separator) {
  std::string names;
  for (std::size_t i = 0; i < spec.datasets.size(); ++i) {
    if (i > 0) names += separator;
    names += spec.datasets[i];
  }
  return names;
}

std::string unknown_dataset_message(const ModelSpec& spec, std::string_view data) {
  std::string message = "unknown dataset ";
  message += data;
  return message + " (expected one of " + dataset_names(spec, ", ") + ')';
}

std::string usage_text(const ModelSpec& spec) {
  // A spec with its own text gets it back unchanged; its datasets and name are then not consulted.
  if (!spec.usage.empty()) return std::string(spec.usage);
  std::string text = "usage: ";
  text += spec.name;
  text += " --data {" + dataset_names(spec, "|");
  // The file layout line is fixed text, not derived from the window lengths.
  text +=
      "} --windows FILE [--threads T] [--out FILE] [--repeats R]\n"
      "FILE: raw little-endian f32, n x 336 x 7; output: raw little-endian f32, n x 96 x 7\n";
  return text;
}

}  // namespace zarn
