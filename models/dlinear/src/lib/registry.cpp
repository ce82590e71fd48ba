/*
 * Resolves a dataset name to its enum value by scanning DATASETS in order.
 */
#include "lib/registry.hpp"

namespace zarn::dlinear {

std::optional<Dataset> find_dataset(std::string_view name) {
  auto fold = [](unsigned char b) { return (b >= 'A' && b <= 'Z') ? static_cast<unsigned char>(b + 0x20) : b; };
  for (std::size_t i = 0; i < DATASETS.size(); ++i) {
    std::string_view entry = DATASETS[i];
    if (entry.size() != name.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < entry.size() && same; ++k) {
      same = fold(static_cast<unsigned char>(entry[k])) == fold(static_cast<unsigned char>(name[k]));
    }
    // The index becomes the enum value, so DATASETS must keep the order of Dataset: "ettm1"
    // matches entry 2, which is ETTm1.
    if (same) return static_cast<Dataset>(i);
  }
  return std::nullopt;
}

// Placeholder until the model object and pool land.
FactoryResult factory(std::string_view, std::uint64_t) { return {}; }

}  // namespace zarn::dlinear
