#pragma once
// Shared fixtures of the model tests: the four dataset modules, random
// tables and windows (special values included), bit-level comparison and a
// count of the process's threads.

#include <array>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "kernels/float_array.hpp"
#include "lib/registry.hpp"
#include "lib/shapes.hpp"

namespace zarn::dlinear::test {

struct DatasetModule {
  Dataset dataset;
  const char* name;         // as in the dataset table
  const char* module_path;  // what a fatal error's location must name
  Tables tables;
  FloatArray (*forward)(std::span<const float>);
};
extern const std::array<DatasetModule, DATASET_COUNT> MODULES;
inline void PrintTo(const DatasetModule& module, std::ostream* out) { *out << module.name; }

// Tables that own their storage.
struct OwnedTables {
  std::vector<float> seasonal_bias = std::vector<float>(PRED_LEN, 0.0f);
  std::vector<float> seasonal_weight = std::vector<float>(WEIGHT_LEN, 0.0f);
  std::vector<float> trend_bias = std::vector<float>(PRED_LEN, 0.0f);
  std::vector<float> trend_weight = std::vector<float>(WEIGHT_LEN, 0.0f);
  Tables view() const {
    return Tables{seasonal_bias.data(), seasonal_weight.data(), trend_bias.data(), trend_weight.data()};
  }
};
OwnedTables random_tables(std::uint32_t seed);

enum class WindowKind {
  Standardised,  // N(0, 1), like scaled sensor data
  Sprinkled,     // N(0, 1) with NaNs, infinities, signed zeros, subnormals and huge values mixed in
  RandomBits,    // every bit pattern equally likely: all NaN payloads, subnormals, extremes
  Huge,          // magnitudes near FLT_MAX, so sums overflow
  Tiny,          // subnormal and near-subnormal magnitudes
};
inline constexpr std::array<WindowKind, 5> WINDOW_KINDS{WindowKind::Standardised, WindowKind::Sprinkled,
                                                        WindowKind::RandomBits, WindowKind::Huge,
                                                        WindowKind::Tiny};
std::vector<float> random_window(std::mt19937& rng, WindowKind kind);
std::vector<float> random_batch(std::uint32_t seed, std::size_t windows);

std::vector<float> reference_forecast(const Tables& tables, std::span<const float> window);

// Empty when both hold the same bits; otherwise where and how they first differ.
std::string bit_difference(std::span<const float> expected, std::span<const float> actual);

// Threads of this process, as listed in /proc/self/task.
std::size_t process_thread_count();
// The same, taken as the baseline of a test: first starts and joins one
// thread, so that helper threads a sanitizer runtime starts with the first
// thread of the process are already counted.
std::size_t thread_baseline();
// Polls until the process has `expected` threads; false on timeout.
bool wait_for_thread_count(std::size_t expected, std::chrono::milliseconds timeout);

}  // namespace zarn::dlinear::test
