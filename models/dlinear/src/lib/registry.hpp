#pragma once
// The dataset table and the factory that the DLinear ModelSpec hands the harness.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "model_spec.hpp"

namespace zarn::dlinear {

enum class Dataset : std::uint64_t { ETTh1 = 0, ETTh2 = 1, ETTm1 = 2, ETTm2 = 3 };

inline constexpr std::array<std::string_view, 4> DATASETS{"ETTh1", "ETTh2", "ETTm1", "ETTm2"};

// Exact length, ASCII letters compared without case, every other byte as is.
std::optional<Dataset> find_dataset(std::string_view name);

// Builds the model of dataset `name` on `threads` threads with the kernel
// that ZARN_KERNEL names (unset or empty: the widest this processor runs).
FactoryResult factory(std::string_view name, std::uint64_t threads);

// The same with the kernel named here instead of by the environment.
FactoryResult build_model(std::string_view name, std::uint64_t threads, std::string_view kernel_name);

}  // namespace zarn::dlinear
