#pragma once
// ZARN_CPUS: the CPUs a run's threads are pinned to, checked against the
// process's affinity mask before any thread starts.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::dlinear {

// The CPUs of `list` in order, or why they cannot be used (an error line's
// text naming the value). An empty list pins nothing.
struct Pinning {
  std::vector<std::size_t> cpus;
  std::string refusal;
};
Pinning pinning_of(std::string_view list);

}  // namespace zarn::dlinear
