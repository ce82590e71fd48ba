// The vector forward pass against the scalar reference, bit for bit, and the
// fatal error of a window that is too short.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "etth1/model.hpp"
#include "modules/forward_window.hpp"
#include "test_support.hpp"

namespace zarn::dlinear::test {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;

const char* kind_name(WindowKind kind) {
  switch (kind) {
    case WindowKind::Standardised:
      return "standardised";
    case WindowKind::Sprinkled:
      return "sprinkled with special values";
    case WindowKind::RandomBits:
      return "random bit patterns";
    case WindowKind::Huge:
      return "huge";
    case WindowKind::Tiny:
      return "tiny";
  }
  // Reached only by a value that is no enumerator. Having no default case lets the compiler warn
  // when a new kind is missing above.
  return "?";
}

class ModuleForward : public ::testing::TestWithParam<DatasetModule> {};

TEST_P(ModuleForward, EqualsScalarReferenceBitForBit) {
  ZARN_SKIP_UNLESS_FORWARD_WINDOW_RUNS();
  const DatasetModule& module = GetParam();
  // The fixed seed differs per dataset, so each module gets its own windows and a failing window
  // number can be reproduced.
  std::mt19937 rng(static_cast<std::uint32_t>(module.dataset) * 7919u + 17u);
  for (int i = 0; i < 2500; ++i) {
    const WindowKind kind = WINDOW_KINDS[i % WINDOW_KINDS.size()];
    const std::vector<float> x = random_window(rng, kind);
    const FloatArray forecast = module.forward(x);
    // Bits are compared because float equality would reject matching NaNs and accept 0.0 for -0.0.
    // The assertion stops at the first window that differs.
    ASSERT_EQ(bit_difference(reference_forecast(module.tables, x), forecast.view()), "")
        << module.name << " window " << i << " (" << kind_name(kind) << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(Datasets, ModuleForward, ::testing::ValuesIn(MODULES),
                         [](const auto& info) { return std::string(info.param.name); });

// Made-up weights check the arithmetic apart from the datasets' own tables; each seed sets both
// the tables and, times 31, the windows.
TEST(ForwardWindow, EqualsScalarReferenceWithRandomTables) {
  ZARN_SKIP_UNLESS_FORWARD_WINDOW_RUNS();
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    const OwnedTables tables = random_tables(seed);
    std::mt19937 rng(seed * 31u);
    for (int i = 0; i < 250; ++i) {
      const WindowKind kind = WINDOW_KINDS[i % WINDOW_KINDS.size()];
      const std::vector<float> x = random_window(rng, kind);
      const FloatArray forecast = forward_window(tables.view(), x, SourceLocation::current());
      ASSERT_EQ(bit_difference(reference_forecast(tables.view(), x), forecast.view()), "")
          << "tables " << seed << " window " << i << " (" << kind_name(kind) << ")";
    }
  }
}

TEST(ForwardWindow, ReadsOnlyTheFirstInputFloatsOfALongerWindow) {
  ZARN_SKIP_UNLESS_FORWARD_WINDOW_RUNS();
  std::mt19937 rng(5);
  std::vector<float> x = random_window(rng, WindowKind::Standardised);
  const FloatArray exact = etth1::forward(x);
  // The NaN sits directly behind the last value that may be read, so a pass that used it would
  // show it in the forecast.
  x.insert(x.end(), {std::numeric_limits<float>::quiet_NaN(), 1.0e30f, -3.0f});
  const FloatArray longer = etth1::forward(x);
  EXPECT_EQ(bit_difference(exact.view(), longer.view()), "");
}

struct ShortWindow {
  std::size_t len;
  std::size_t index;  // first index the edge steps cannot read
};

// Lengths 0 to 6 fail within the first step, at the index equal to the length. From 7 on that step
// is readable and the failing index is the larger of the length and 2345, where the last step
// begins: 100 gives 2345, 2346 gives 2346.
TEST(ForwardWindowDeathTest, ShortWindowNamesLengthAndFirstUnreadableIndex) {
  ZARN_SKIP_UNLESS_FORWARD_WINDOW_RUNS();
  const ShortWindow cases[] = {{0, 0},      {1, 1},       {6, 6},       {7, 2345},
                               {100, 2345}, {2345, 2345}, {2346, 2346}, {2351, 2351}};
  // The storage has full length and the spans merely claim less, so the death must come from the
  // length check and not from reading unowned memory.
  const std::vector<float> storage(INPUT, 1.0f);
  for (const ShortWindow& c : cases) {
    // The closing newline makes the index match whole; without it, an expected 1 would also match
    // 10.
    const std::string message = "index out of bounds: the len is " + std::to_string(c.len) + " but the index is " +
                                std::to_string(c.index) + "\n";
    // The call dies in a child process, so the loop goes on to the next length.
    EXPECT_DEATH(etth1::forward(std::span<const float>(storage.data(), c.len)), HasSubstr(message)) << "len " << c.len;
  }
}

TEST(ForwardWindowDeathTest, FatalErrorNamesTheDatasetModule) {
  ZARN_SKIP_UNLESS_FORWARD_WINDOW_RUNS();
  const std::vector<float> storage(100, 0.0f);
  for (const DatasetModule& module : MODULES) {
    // At length 100 the first step is readable, so every module fails at the same index and the
    // messages differ by module path.
    EXPECT_DEATH(module.forward(storage),
                 AllOf(HasSubstr(module.module_path), HasSubstr("the len is 100 but the index is 2345")))
        << module.name;
  }
}

}  // namespace
}  // namespace zarn::dlinear::test
