// Batch prediction through the Predictor the factory builds: dispatch, slots,
// independence from the thread count, repeatability and the precondition.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "lib/registry.hpp"
#include "test_support.hpp"

namespace zarn::dlinear::test {
namespace {

using ::testing::HasSubstr;

// A NaN no forecast of these batches can produce, to see unwritten floats.
constexpr std::uint32_t UNWRITTEN = 0xffffffffu;

std::unique_ptr<Predictor> make(std::string_view name, std::uint64_t threads) {
  FactoryResult result = factory(name, threads);
  if (result.predictor == nullptr) ADD_FAILURE() << "factory refused " << name << " with " << threads << " threads";
  return std::move(result.predictor);
}

std::vector<float> predict_fresh(const Predictor& model, const std::vector<float>& x) {
  std::vector<float> y(x.size() / INPUT * OUTPUT, std::bit_cast<float>(UNWRITTEN));
  model.predict(x, y);
  return y;
}

TEST(Predict, EachDatasetRunsItsOwnForwardIntoItsOwnSlots) {
  const std::vector<float> x = random_batch(3, 9);
  for (const DatasetModule& module : MODULES) {
    for (std::uint64_t threads : {1u, 3u}) {
      const std::vector<float> y = predict_fresh(*make(module.name, threads), x);
      for (std::size_t i = 0; i < 9; ++i) {
        const std::vector<float> expected =
            reference_forecast(module.tables, std::span<const float>(x).subspan(i * INPUT, INPUT));
        ASSERT_EQ(bit_difference(expected, std::span<const float>(y).subspan(i * OUTPUT, OUTPUT)), "")
            << module.name << ", " << threads << " threads, window " << i;
      }
    }
  }
}

TEST(Predict, ForecastsDoNotDependOnTheThreadCount) {
  const std::vector<float> x = random_batch(7, 37);
  const std::vector<float> single = predict_fresh(*make("ETTm2", 1), x);
  for (std::size_t i = 0; i < single.size(); ++i) {
    ASSERT_NE(std::bit_cast<std::uint32_t>(single[i]), UNWRITTEN) << "float " << i << " not written";
    const bool sprinkled_window = (i / OUTPUT) % 4 == 3;  // may hold NaN and so forecast NaN
    if (!sprinkled_window) {
      ASSERT_FALSE(std::isnan(single[i])) << "float " << i;
    }
  }
  for (std::uint64_t threads : {2u, 3u, 8u}) {
    EXPECT_EQ(bit_difference(single, predict_fresh(*make("ETTm2", threads), x)), "") << threads << " threads";
  }
  const std::vector<float> few(x.begin(), x.begin() + 3 * INPUT);
  EXPECT_EQ(bit_difference(std::span<const float>(single).first(3 * OUTPUT), predict_fresh(*make("ETTm2", 16), few)),
            "")
      << "16 threads, 3 windows";
}

TEST(Predict, RepeatedCallsRecomputeTheSameBytes) {
  const std::vector<float> x = random_batch(9, 20);
  for (std::uint64_t threads : {1u, 4u}) {
    const auto model = make("ETTh2", threads);
    std::vector<float> y = predict_fresh(*model, x);
    const std::vector<float> first = y;
    for (int call = 0; call < 3; ++call) {
      std::fill(y.begin(), y.end(), std::bit_cast<float>(UNWRITTEN));
      model->predict(x, y);
      ASSERT_EQ(std::memcmp(first.data(), y.data(), y.size() * sizeof(float)), 0)
          << threads << " threads, call " << call + 2;
    }
  }
}

TEST(Predict, EmptyBatchReturnsWithAndWithoutPool) {
  for (std::uint64_t threads : {1u, 2u, 8u}) {
    const auto model = make("ETTh1", threads);
    for (int call = 0; call < 3; ++call) model->predict({}, {});
  }
}

struct BadLengths {
  std::size_t x, y;
};

TEST(PredictDeathTest, LengthsThatBreakThePreconditionAreFatal) {
  const BadLengths cases[] = {{INPUT, OUTPUT - 1}, {INPUT, OUTPUT + 1}, {INPUT + 1, OUTPUT}, {0, OUTPUT},
                              {2 * INPUT, OUTPUT}};
  const std::vector<float> x(2 * INPUT + 1, 0.5f);
  std::vector<float> y(2 * OUTPUT + 1, 0.0f);
  for (std::uint64_t threads : {1u, 2u}) {
    const auto model = make("ETTh1", threads);
    for (const BadLengths& c : cases) {
      EXPECT_DEATH(model->predict(std::span<const float>(x).first(c.x), std::span<float>(y).first(c.y)),
                   HasSubstr("assertion failed: x.len() % INPUT == 0 && y.len() == x.len() / INPUT * OUTPUT\n"))
          << "x " << c.x << ", y " << c.y << ", " << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace zarn::dlinear::test
