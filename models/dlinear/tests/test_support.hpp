#pragma once
// Shared fixtures of the model tests: the four dataset modules, random
// tables and windows (special values included), bit-level comparison, a
// count of the process's threads and a wait for a pool to fall asleep.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "batch/batch_tables.hpp"
#include "buffers/float_array.hpp"
#include "core/shapes.hpp"
#include "dispatch/kernel_choice.hpp"
#include "model/registry.hpp"
#include "modules/forward_window.hpp"
#include "pool/worker_pool.hpp"

namespace zarn::dlinear::test {

using pool::WorkerPool;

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
enum class TableValues {
  Normal,          // N(0, 0.05), like trained weights
  WithRareValues,  // uniform in (-0.2, 0.2) with signed zeros, subnormals and a few weights of 3e4
};
OwnedTables random_tables(std::uint32_t seed, TableValues values = TableValues::Normal);

// The same tables with their head weights packed as the batched kernels read them.
struct PackedTables {
  explicit PackedTables(const OwnedTables& tables);
  BatchTables view() const;

  const OwnedTables& plain;
  std::vector<float> seasonal_panels, seasonal_columns_4, seasonal_columns_8, seasonal_columns_16;
  std::vector<float> trend_panels, trend_columns_4, trend_columns_8, trend_columns_16;
};

enum class WindowKind {
  Standardised,  // N(0, 1), like scaled sensor data
  Sprinkled,     // N(0, 1) with NaNs, infinities, signed zeros, subnormals and huge values mixed in
  RandomBits,    // every bit pattern equally likely: all NaN payloads, subnormals, extremes
  Huge,          // magnitudes near FLT_MAX, so sums overflow
  Tiny,          // subnormal and near-subnormal magnitudes
};
inline constexpr std::array<WindowKind, 5> WINDOW_KINDS{WindowKind::Standardised, WindowKind::Sprinkled,
                                                        WindowKind::RandomBits, WindowKind::Huge, WindowKind::Tiny};
// One of the IEEE special values the inputs mix in: NaNs of several payloads,
// infinities, signed zeros, subnormals and values near FLT_MAX.
float special_value(std::mt19937& rng);
std::vector<float> random_window(std::mt19937& rng, WindowKind kind);
std::vector<float> random_batch(std::uint32_t seed, std::size_t windows);
// n windows, each of one of several flavours (plain; a few specials anywhere;
// a channel of signed zeros, of subnormals or of huge values; specials at both
// edges, where the padding repeats them), so that most channels stay finite.
std::vector<float> flavoured_batch(std::uint32_t seed, std::size_t n);

std::vector<float> reference_forecast(const Tables& tables, std::span<const float> window);

// Empty when both hold the same bits; otherwise where and how they first differ.
std::string bit_difference(std::span<const float> expected, std::span<const float> actual);

// Every kernel's name (the kernel list of core/kernels.hpp), so a
// parameterised test's name says which kernel it ran.
std::vector<std::string_view> kernel_names();

// Ends the current test as skipped when this processor cannot run the kernel.
// A macro, not a function: GTEST_SKIP returns from the function it is written
// in, so inside a helper it would let the test go on into instructions the
// processor lacks.
#define ZARN_SKIP_UNLESS_RUNS_HERE(kernel)                                            \
  do {                                                                                \
    if (!::zarn::dlinear::runs_here(kernel))                                          \
      GTEST_SKIP() << "this processor cannot run the " << (kernel).name << " kernel"; \
  } while (false)

// Ends the current test as skipped when this processor cannot run the
// per-window pass behind every module's forward (AVX2 code on x86-64).
#define ZARN_SKIP_UNLESS_FORWARD_WINDOW_RUNS()                                                        \
  do {                                                                                                \
    if (!::zarn::dlinear::isa_usable(::zarn::dlinear::FORWARD_WINDOW_ISA))                            \
      GTEST_SKIP() << "this processor cannot run the per-window forward pass (it is built for AVX2)"; \
  } while (false)

// Threads of this process, as listed in /proc/self/task.
std::size_t process_thread_count();
// The same, taken as the baseline of a test: first starts and joins one
// thread, so that helper threads a sanitizer runtime starts with the first
// thread of the process are already counted, then waits until threads joined
// before are no longer listed.
std::size_t thread_baseline();
// Polls until the process has `expected` threads; false on timeout.
bool wait_for_thread_count(std::size_t expected, std::chrono::milliseconds timeout);

// Polls until every worker of `pool` sleeps on its futex (their spin after the
// last call is over); false on timeout.
bool wait_until_asleep(const WorkerPool& pool, std::chrono::milliseconds timeout);

}  // namespace zarn::dlinear::test
