// Every batched kernel against the scalar reference, bit for bit, over full
// and partial window tiles and inputs full of IEEE special values. A kernel
// this processor cannot run is reported as skipped.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kernels/batch_kernel.hpp"
#include "lib/dataset_modules.hpp"
#include "lib/registry.hpp"
#include "kernels/reference_scalar.hpp"

namespace zarn::dlinear {
namespace {

constexpr std::uint32_t kGuardBits = 0x7fa5a5a5u;  // a signalling NaN no computation yields
constexpr std::size_t kGuard = 16;                  // floats of guard on either side of y

float from_bits(std::uint32_t bits) { return std::bit_cast<float>(bits); }

// Values that break naive reorderings or vector tricks: NaNs with distinct
// payloads and signs, infinities, signed zeros, subnormals, values whose sums
// overflow.
float special(std::mt19937& rng) {
  static const float kSpecials[] = {
      std::numeric_limits<float>::quiet_NaN(),
      from_bits(0xffc00000u),  // the default NaN, as inf - inf produces it
      from_bits(0x7fc12345u),  // a quiet NaN with a payload
      from_bits(0xff800001u),  // a signalling NaN, quietened by the first operation
      std::numeric_limits<float>::infinity(),
      -std::numeric_limits<float>::infinity(),
      -0.0f,
      0.0f,
      std::numeric_limits<float>::denorm_min(),
      -3.0e-39f,
      std::numeric_limits<float>::max(),
      -3.0e38f,
      1.0e30f,
  };
  return kSpecials[std::uniform_int_distribution<std::size_t>(0, std::size(kSpecials) - 1)(rng)];
}

// One window of one of several flavours, so that most channels stay finite
// (a NaN anywhere in a channel turns all of its forecasts into NaN).
std::vector<float> make_windows(std::size_t n, std::mt19937& rng) {
  std::vector<float> x(n * INPUT);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::uniform_int_distribution<int> flavour(0, 5);
  std::uniform_int_distribution<std::size_t> channel(0, CHANNELS - 1), step(0, SEQ_LEN - 1);
  for (std::size_t w = 0; w < n; ++w) {
    float* win = x.data() + w * INPUT;
    for (std::size_t i = 0; i < INPUT; ++i) win[i] = normal(rng);
    switch (flavour(rng)) {
      case 0:  // plain data
        break;
      case 1:  // a few specials anywhere
        for (int k = 0; k < 4; ++k) win[step(rng) * CHANNELS + channel(rng)] = special(rng);
        break;
      case 2: {  // one channel of signed zeros
        const std::size_t c = channel(rng);
        for (std::size_t t = 0; t < SEQ_LEN; ++t) win[t * CHANNELS + c] = (t % 3 == 0) ? 0.0f : -0.0f;
        break;
      }
      case 3: {  // one channel of subnormals
        const std::size_t c = channel(rng);
        for (std::size_t t = 0; t < SEQ_LEN; ++t) win[t * CHANNELS + c] = normal(rng) * 1.0e-39f;
        break;
      }
      case 4: {  // one channel of huge values: sums overflow, inf - inf appears
        const std::size_t c = channel(rng);
        for (std::size_t t = 0; t < SEQ_LEN; ++t) win[t * CHANNELS + c] = normal(rng) * 2.0e38f;
        break;
      }
      case 5:  // specials at both edges, where the padding repeats them
        win[channel(rng)] = special(rng);
        win[(SEQ_LEN - 1) * CHANNELS + channel(rng)] = special(rng);
        break;
    }
  }
  return x;
}

// Random finite tables with signed zeros, subnormals and a few large weights.
struct RandomTables {
  std::vector<float> seasonal_bias, seasonal_weight, trend_bias, trend_weight;
  std::vector<float> seasonal_panels, seasonal_columns_8, seasonal_columns_16;
  std::vector<float> trend_panels, trend_columns_8, trend_columns_16;

  explicit RandomTables(std::mt19937& rng)
      : seasonal_bias(PRED_LEN), seasonal_weight(WEIGHT_LEN), trend_bias(PRED_LEN), trend_weight(WEIGHT_LEN),
        seasonal_panels(WEIGHT_LEN), seasonal_columns_8(WEIGHT_LEN), seasonal_columns_16(WEIGHT_LEN),
        trend_panels(WEIGHT_LEN), trend_columns_8(WEIGHT_LEN), trend_columns_16(WEIGHT_LEN) {
    std::uniform_real_distribution<float> uniform(-0.2f, 0.2f);
    std::uniform_int_distribution<int> rare(0, 499);
    for (auto* table : {&seasonal_bias, &seasonal_weight, &trend_bias, &trend_weight}) {
      for (float& v : *table) {
        switch (rare(rng)) {
          case 0: v = -0.0f; break;
          case 1: v = 1.0e-40f; break;
          case 2: v = 3.0e4f; break;
          default: v = uniform(rng);
        }
      }
    }
    pack_panels(seasonal_weight.data(), seasonal_panels.data());
    pack_panels(trend_weight.data(), trend_panels.data());
    pack_columns(seasonal_weight.data(), 8, seasonal_columns_8.data());
    pack_columns(seasonal_weight.data(), 16, seasonal_columns_16.data());
    pack_columns(trend_weight.data(), 8, trend_columns_8.data());
    pack_columns(trend_weight.data(), 16, trend_columns_16.data());
  }
  Tables tables() const { return {seasonal_bias.data(), seasonal_weight.data(), trend_bias.data(), trend_weight.data()}; }
  BatchTables batch_tables() const {
    return {{seasonal_bias.data(), seasonal_weight.data(), seasonal_panels.data(), seasonal_columns_8.data(),
             seasonal_columns_16.data()},
            {trend_bias.data(), trend_weight.data(), trend_panels.data(), trend_columns_8.data(),
             trend_columns_16.data()}};
  }
};

// A kernel's scratch block, as a thread running it owns one.
struct KernelScratch {
  explicit KernelScratch(const BatchKernel& kernel)
      : block(::operator new(kernel.scratch_bytes, std::align_val_t{64})) {}
  ~KernelScratch() { ::operator delete(block, std::align_val_t{64}); }
  KernelScratch(const KernelScratch&) = delete;
  KernelScratch& operator=(const KernelScratch&) = delete;
  void* block;
};

const BatchKernel& kernel_named(std::string_view name) {
  for (const BatchKernel* kernel : batch_kernels()) {
    if (kernel->name == name) return *kernel;
  }
  std::abort();
}

// Runs the kernel over x into a guarded y and checks every float against the
// reference, bit for bit, and the guards for stray writes. The batch is read
// ahead in software from kPrefetchMinWindows windows on, as predict asks.
void expect_matches_reference(const BatchKernel& kernel, const Tables& reference, const BatchTables& batch_tables,
                              const std::vector<float>& x) {
  const std::size_t n = x.size() / INPUT;
  std::vector<float> y(n * OUTPUT + 2 * kGuard, from_bits(kGuardBits));
  KernelScratch scratch(kernel);
  kernel.forward(batch_tables, x.data(), y.data() + kGuard, n, n >= batch::kPrefetchMinWindows, scratch.block);

  std::vector<float> expected(OUTPUT);
  std::size_t mismatches = 0;
  for (std::size_t w = 0; w < n; ++w) {
    forward_reference_scalar(reference, x.data() + w * INPUT, expected.data());
    for (std::size_t i = 0; i < OUTPUT; ++i) {
      const float value = y[kGuard + w * OUTPUT + i];
      const auto want = std::bit_cast<std::uint32_t>(expected[i]);
      const auto got = std::bit_cast<std::uint32_t>(value);
      // The reference pins the operand order of every addition, so even NaN
      // payloads must agree.
      if (want != got && ++mismatches <= 5) {
        ADD_FAILURE() << "window " << w << " of " << n << ", step " << i / CHANNELS << ", channel " << i % CHANNELS
                      << ": expected bits 0x" << std::hex << want << " (" << expected[i] << "), got 0x" << got;
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
  for (std::size_t g = 0; g < kGuard; ++g) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(y[g]), kGuardBits) << "write before y at " << g;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(y[kGuard + n * OUTPUT + g]), kGuardBits) << "write past y at " << g;
  }
}

// The kernels by name, so a test's name says which one it ran.
const std::string_view KERNEL_NAMES[] = {"avx512", "avx2", "portable"};

void skip_unless_runs_here(const BatchKernel& kernel) {
  if (!runs_here(kernel)) GTEST_SKIP() << "this processor cannot run the " << kernel.name << " kernel";
}

class BatchSizes : public testing::TestWithParam<std::tuple<std::string_view, std::size_t>> {};

// No window at all (nothing may be written), chunks of 1 to 15 windows (each
// splits its rows into a different set of narrow tiles at 8 and 16 lanes), a
// lone full chunk, pairs of full chunks (whose last row vectors share a tile)
// followed by every kind of rest, many chunks in one call (the scratch is
// reused), and a batch big enough to be read ahead in software.
TEST_P(BatchSizes, BatchIsBitIdenticalToTheScalarReference) {
  const auto [name, n] = GetParam();
  const BatchKernel& kernel = kernel_named(name);
  skip_unless_runs_here(kernel);
  std::mt19937 rng(static_cast<std::uint32_t>(0x5eed + n));
  const RandomTables tables(rng);
  expect_matches_reference(kernel, tables.tables(), tables.batch_tables(), make_windows(n, rng));
}

INSTANTIATE_TEST_SUITE_P(PartialAndFullTiles, BatchSizes,
                         testing::Combine(testing::ValuesIn(KERNEL_NAMES),
                                          testing::Values(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 14, 15, 16, 17, 24, 30,
                                                          32, 33, 47, 48, 64, 260)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)) + "_n" + std::to_string(std::get<1>(info.param));
                         });

class KernelTables : public testing::TestWithParam<std::string_view> {};

// The panels and column groups generated at build time must be the packing
// of each dataset's own tables: a wrong weight file or a stale generated
// source shows here.
TEST_P(KernelTables, EveryDatasetMatchesItsReference) {
  const BatchKernel& kernel = kernel_named(GetParam());
  skip_unless_runs_here(kernel);
  std::mt19937 rng(2024);
  for (std::size_t d = 0; d < DATASETS.size(); ++d) {
    SCOPED_TRACE(DATASETS[d]);
    expect_matches_reference(kernel, TABLES_OF_DATASET[d], *BATCH_TABLES_OF_DATASET[d], make_windows(35, rng));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKernel, KernelTables, testing::ValuesIn(KERNEL_NAMES),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace zarn::dlinear
