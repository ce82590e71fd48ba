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

#include "buffers/kernel_scratch.hpp"
#include "dispatch/kernel_choice.hpp"
#include "model/registry.hpp"
#include "modules/dataset_modules.hpp"
#include "reference/reference_scalar.hpp"
#include "test_support.hpp"

namespace zarn::dlinear::test {
namespace {

constexpr std::uint32_t GUARD_BITS = 0x7fa5a5a5u;  // a signalling NaN no computation yields
float from_bits(std::uint32_t bits) { return std::bit_cast<float>(bits); }
constexpr std::size_t GUARD = 16;  // floats of guard on either side of y

// The kernel of a test parameter's name.
const BatchKernel& kernel_named(std::string_view name) {
  const BatchKernel* kernel = find_kernel(name);
  if (kernel == nullptr) std::abort();
  return *kernel;
}

// Runs the kernel over x into a guarded y and checks every float against the
// reference, bit for bit, and the guards for stray writes. The batch is read
// ahead in software from PREFETCH_MIN_WINDOWS windows on, as predict asks.
void expect_matches_reference(const BatchKernel& kernel, const Tables& reference, const BatchTables& batch_tables,
                              const std::vector<float>& x) {
  const std::size_t n = x.size() / INPUT;
  std::vector<float> y(n * OUTPUT + 2 * GUARD, from_bits(GUARD_BITS));
  const ScratchBlock scratch = ScratchBlock::allocate(kernel.pass->scratch_bytes);
  kernel.pass->forward(batch_tables, x.data(), y.data() + GUARD, n, n >= batch::PREFETCH_MIN_WINDOWS, scratch.get());

  std::vector<float> expected(OUTPUT);
  std::size_t mismatches = 0;
  for (std::size_t w = 0; w < n; ++w) {
    forward_reference_scalar(reference, x.data() + w * INPUT, expected.data());
    for (std::size_t i = 0; i < OUTPUT; ++i) {
      const float value = y[GUARD + w * OUTPUT + i];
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
  for (std::size_t g = 0; g < GUARD; ++g) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(y[g]), GUARD_BITS) << "write before y at " << g;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(y[GUARD + n * OUTPUT + g]), GUARD_BITS) << "write past y at " << g;
  }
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
  ZARN_SKIP_UNLESS_RUNS_HERE(kernel);
  const auto seed = static_cast<std::uint32_t>(0x5eed + n);
  const OwnedTables tables = random_tables(seed, TableValues::WithRareValues);
  const PackedTables packed(tables);
  expect_matches_reference(kernel, tables.view(), packed.view(), flavoured_batch(seed, n));
}

INSTANTIATE_TEST_SUITE_P(PartialAndFullTiles, BatchSizes,
                         testing::Combine(testing::ValuesIn(kernel_names()),
                                          testing::Values(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 14, 15, 16, 17, 24, 30, 32,
                                                          33, 47, 48, 64, 260)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)) + "_n" + std::to_string(std::get<1>(info.param));
                         });

class KernelTables : public testing::TestWithParam<std::string_view> {};

// The panels and column groups generated at build time must be the packing
// of each dataset's own tables: a wrong weight file or a stale generated
// source shows here.
TEST_P(KernelTables, EveryDatasetMatchesItsReference) {
  const BatchKernel& kernel = kernel_named(GetParam());
  ZARN_SKIP_UNLESS_RUNS_HERE(kernel);
  for (std::size_t d = 0; d < DATASETS.size(); ++d) {
    SCOPED_TRACE(DATASETS[d]);
    expect_matches_reference(kernel, TABLES_OF_DATASET[d], *BATCH_TABLES_OF_DATASET[d],
                             flavoured_batch(static_cast<std::uint32_t>(2024 + d), 35));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKernel, KernelTables, testing::ValuesIn(kernel_names()),
                         [](const auto& info) { return std::string(info.param); });

// Special values where the order of operations decides the bits: two NaNs
// that meet in the same trend sums and head sums (quiet and signalling,
// payloads and signs apart, in both orders: x86 keeps the first operand's),
// infinities whose sum is invalid, values whose sums overflow, negative
// zeros and subnormals. Each case goes into one channel of a window; the
// batch puts every case at several places in a chunk (pair tiles, the last
// row vector shared by two chunks, narrow tiles) for every width.
struct Placed {
  std::size_t step;
  std::uint32_t bits;
};
struct SpecialCase {
  const char* what;
  std::vector<Placed> values;
};

std::vector<SpecialCase> special_cases() {
  std::vector<SpecialCase> cases{
      {"quiet NaN then signalling NaN", {{3, 0x7fc00001u}, {7, 0x7f800002u}}},
      {"signalling NaN then quiet NaN", {{3, 0x7f800002u}, {7, 0x7fc00001u}}},
      {"negative quiet NaN then positive quiet NaN", {{40, 0xffc00005u}, {41, 0x7fc00003u}}},
      {"two signalling NaNs", {{200, 0x7f812345u}, {210, 0xff800777u}}},
      {"NaNs at both edges, repeated by the padding", {{0, 0x7fc12345u}, {SEQ_LEN - 1, 0xffd00001u}}},
      {"+inf then -inf", {{100, 0x7f800000u}, {101, 0xff800000u}}},
      {"-inf then +inf", {{100, 0xff800000u}, {104, 0x7f800000u}}},
      {"one infinity", {{150, 0x7f800000u}}},
  };
  SpecialCase huge{"sums that overflow", {}}, zeros{"negative zeros", {}}, tiny{"subnormals", {}};
  for (std::size_t t = 0; t < SEQ_LEN; ++t) {
    if (t % 3 == 0) huge.values.push_back({t, std::bit_cast<std::uint32_t>(t % 2 == 0 ? 3.0e38f : -3.2e38f)});
    zeros.values.push_back({t, 0x80000000u});
    tiny.values.push_back({t, static_cast<std::uint32_t>(t % 2 == 0 ? 0x00000001u + t : 0x80400000u - t)});
  }
  cases.push_back(huge);
  cases.push_back(zeros);
  cases.push_back(tiny);
  return cases;
}

class SpecialValues : public testing::TestWithParam<std::string_view> {};

TEST_P(SpecialValues, EveryCaseIsBitIdenticalToTheScalarReference) {
  const BatchKernel& kernel = kernel_named(GetParam());
  ZARN_SKIP_UNLESS_RUNS_HERE(kernel);
  const std::vector<SpecialCase> cases = special_cases();
  const OwnedTables tables = random_tables(77, TableValues::WithRareValues);
  const PackedTables packed(tables);
  // 2 x 16 + 5 windows: full chunk pairs and a partial chunk at every width.
  constexpr std::size_t N = 37;
  std::vector<float> x = random_batch(78, N);
  std::string layout;
  for (std::size_t w = 0; w < N; ++w) {
    // Cases cycle over windows (window w holds case w % cases) and channels.
    const SpecialCase& c = cases[w % cases.size()];
    const std::size_t channel = (w / cases.size() + w) % CHANNELS;
    for (const Placed& v : c.values) x[w * INPUT + v.step * CHANNELS + channel] = from_bits(v.bits);
    layout += "window " + std::to_string(w) + ": " + c.what + " in channel " + std::to_string(channel) + "\n";
  }
  SCOPED_TRACE(layout);
  expect_matches_reference(kernel, tables.view(), packed.view(), x);
}

INSTANTIATE_TEST_SUITE_P(EveryKernel, SpecialValues, testing::ValuesIn(kernel_names()),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace zarn::dlinear::test
