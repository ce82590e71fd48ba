#pragma once
// The dataset table and the factory that the DLinear ModelSpec hands the harness.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "cli/src/lib/model_spec.hpp"
#include "core/datasets.hpp"

namespace zarn::dlinear {

#define ZARN_DLINEAR_DATASET_VALUE(name, module) name,
#define ZARN_DLINEAR_DATASET_NAME(name, module) std::string_view(#name),
// ETTh1 = 0, ETTh2 = 1, ... in the order of core/datasets.hpp.
enum class Dataset : std::uint64_t { ZARN_DLINEAR_DATASETS(ZARN_DLINEAR_DATASET_VALUE) };
inline constexpr std::array DATASETS{ZARN_DLINEAR_DATASETS(ZARN_DLINEAR_DATASET_NAME)};
inline constexpr std::size_t DATASET_COUNT = DATASETS.size();
#undef ZARN_DLINEAR_DATASET_VALUE
#undef ZARN_DLINEAR_DATASET_NAME

// Exact length, ASCII letters compared without case, every other byte as is.
std::optional<Dataset> find_dataset(std::string_view name);

// Builds the model of dataset `name` on `threads` threads with the kernel
// that ZARN_KERNEL names (unset or empty: the widest this processor runs),
// pinned to the CPUs that ZARN_CPUS lists: the calling thread to the first,
// worker i to the (i + 2)th, cycling. Unset or empty, a pool of at least as
// many threads as the process may use CPUs is placed as that list of its CPUs
// would place it (default_cpus), and anything smaller is not pinned.
FactoryResult factory(std::string_view name, std::uint64_t threads);

// The same with the kernel and the CPU list given here instead of by the
// environment; an empty list pins nothing unless place_by_default asks for
// factory's default.
FactoryResult build_model(std::string_view name, std::uint64_t threads, std::string_view kernel_name,
                          std::string_view cpu_list = {}, bool place_by_default = false);

}  // namespace zarn::dlinear
