// Windows whose forecasts are known exactly without the reference: constant
// windows, a NaN in one channel, negative zeros, and single impulses, the last
// read out through tables that copy the trend or the seasonal part to the
// forecast.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "modules/forward_window.hpp"
#include "reference/reference_scalar.hpp"
#include "test_support.hpp"

namespace zarn::dlinear::test {
namespace {

class ModuleEdgeCases : public ::testing::TestWithParam<DatasetModule> {};

TEST_P(ModuleEdgeCases, ZeroWindowForecastsTheSumOfTheBiases) {
  ZARN_SKIP_UNLESS_FORWARD_WINDOW_RUNS();
  const Tables& t = GetParam().tables;
  std::vector<float> expected(OUTPUT);
  for (std::size_t o = 0; o < PRED_LEN; ++o) {
    for (std::size_t c = 0; c < CHANNELS; ++c) expected[o * CHANNELS + c] = t.seasonal_bias[o] + t.trend_bias[o];
  }
  const std::vector<float> zeros(INPUT, 0.0f);
  const std::vector<float> negative_zeros(INPUT, -0.0f);
  EXPECT_EQ(bit_difference(expected, GetParam().forward(zeros).view()), "");
  EXPECT_EQ(bit_difference(expected, GetParam().forward(negative_zeros).view()), "");
}

TEST_P(ModuleEdgeCases, AllOnesWindowForecastsTheTrendHeadOfOnes) {
  ZARN_SKIP_UNLESS_FORWARD_WINDOW_RUNS();
  const Tables& t = GetParam().tables;
  std::vector<float> expected(OUTPUT);
  for (std::size_t o = 0; o < PRED_LEN; ++o) {
    float trend = 0.0f;
    for (std::size_t s = 0; s < SEQ_LEN; ++s) trend = trend + t.trend_weight[s * PRED_LEN + o];
    trend = trend + t.trend_bias[o];
    for (std::size_t c = 0; c < CHANNELS; ++c) expected[o * CHANNELS + c] = t.seasonal_bias[o] + trend;
  }
  const std::vector<float> ones(INPUT, 1.0f);
  EXPECT_EQ(bit_difference(expected, GetParam().forward(ones).view()), "");
}

TEST_P(ModuleEdgeCases, OneNanPoisonsExactlyItsChannel) {
  ZARN_SKIP_UNLESS_FORWARD_WINDOW_RUNS();
  std::mt19937 rng(11);
  const std::vector<float> clean = random_window(rng, WindowKind::Standardised);
  const FloatArray clean_forecast = GetParam().forward(clean);
  for (std::size_t c = 0; c < CHANNELS; ++c) {
    for (std::size_t step : {std::size_t{0}, std::size_t{13}, std::size_t{200}, SEQ_LEN - 1}) {
      std::vector<float> x = clean;
      x[step * CHANNELS + c] = std::numeric_limits<float>::quiet_NaN();
      const FloatArray forecast = GetParam().forward(x);
      for (std::size_t o = 0; o < PRED_LEN; ++o) {
        for (std::size_t k = 0; k < CHANNELS; ++k) {
          const float got = forecast[o * CHANNELS + k];
          if (k == c) {
            ASSERT_TRUE(std::isnan(got)) << "channel " << c << " step " << step << " output " << o;
          } else {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(clean_forecast[o * CHANNELS + k]))
                << "NaN in channel " << c << " step " << step << " changed channel " << k << " output " << o;
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Datasets, ModuleEdgeCases, ::testing::ValuesIn(MODULES),
                         [](const auto& info) { return std::string(info.param.name); });

// Tables whose forecast at output step o is exactly the trend (or the
// seasonal part) of input step first + o, for every channel.
OwnedTables probe_tables(bool read_trend, std::size_t first) {
  OwnedTables t;
  std::vector<float>& weight = read_trend ? t.trend_weight : t.seasonal_weight;
  for (std::size_t o = 0; o < PRED_LEN; ++o) weight[(first + o) * PRED_LEN + o] = 1.0f;
  return t;
}

struct Impulse {
  std::size_t step;   // where the 25.0 is
  std::size_t first;  // first input step read out
};

// 25.0 at `step` of channel `channel`, 0.0 elsewhere: the expected trend and
// seasonal value of channel `k` at input step `s`.
float impulse_trend(Impulse impulse, std::size_t channel, std::size_t k, std::size_t s) {
  const std::size_t distance = s > impulse.step ? s - impulse.step : impulse.step - s;
  if (k != channel || distance > 12) return 0.0f;
  return static_cast<float>(13 - static_cast<int>(distance));
}
float impulse_seasonal(Impulse impulse, std::size_t channel, std::size_t k, std::size_t s) {
  const float x = (k == channel && s == impulse.step) ? 25.0f : 0.0f;
  const float trend = impulse_trend(impulse, channel, k, s);
  return x - trend;  // 12 at the impulse, distance - 13 beside it
}

TEST(ForwardEdgeCases, ImpulseAtEitherEndDecomposesExactly) {
  ZARN_SKIP_UNLESS_FORWARD_WINDOW_RUNS();
  for (const Impulse impulse : {Impulse{0, 0}, Impulse{SEQ_LEN - 1, SEQ_LEN - PRED_LEN}}) {
    for (bool read_trend : {true, false}) {
      const OwnedTables tables = probe_tables(read_trend, impulse.first);
      for (std::size_t channel = 0; channel < CHANNELS; ++channel) {
        std::vector<float> x(INPUT, 0.0f);
        x[impulse.step * CHANNELS + channel] = 25.0f;
        std::vector<float> expected(OUTPUT);
        for (std::size_t o = 0; o < PRED_LEN; ++o) {
          for (std::size_t k = 0; k < CHANNELS; ++k) {
            const std::size_t s = impulse.first + o;
            expected[o * CHANNELS + k] =
                read_trend ? impulse_trend(impulse, channel, k, s) : impulse_seasonal(impulse, channel, k, s);
          }
        }
        const std::string where = std::string(read_trend ? "trend" : "seasonal") + " of an impulse at step " +
                                  std::to_string(impulse.step) + " in channel " + std::to_string(channel);
        EXPECT_EQ(bit_difference(expected, forward_window(tables.view(), x, SourceLocation::current()).view()), "")
            << where;
        EXPECT_EQ(bit_difference(expected, reference_forecast(tables.view(), x)), "") << "reference, " << where;
      }
    }
  }
}

// The decomposition of an ordinary window against its definition: each trend
// value its own sum of 25 edge-clamped values, oldest first, divided by 25;
// the seasonal part the input minus the trend. A running sum, a product with
// 0.04 or another order of terms changes some of these bits.
TEST(ForwardEdgeCases, DecompositionFollowsItsDefinition) {
  ZARN_SKIP_UNLESS_FORWARD_WINDOW_RUNS();
  std::mt19937 rng(23);
  const std::vector<float> x = random_window(rng, WindowKind::Standardised);
  auto trend = [&](std::size_t c, std::size_t t) {
    float sum = 0.0f;
    for (int j = -12; j <= 12; ++j) {
      const int step = std::clamp(static_cast<int>(t) + j, 0, static_cast<int>(SEQ_LEN) - 1);
      sum = sum + x[static_cast<std::size_t>(step) * CHANNELS + c];
    }
    return sum / 25.0f;
  };
  for (std::size_t first : {std::size_t{0}, std::size_t{120}, SEQ_LEN - PRED_LEN}) {
    for (bool read_trend : {true, false}) {
      std::vector<float> expected(OUTPUT);
      for (std::size_t o = 0; o < PRED_LEN; ++o) {
        for (std::size_t c = 0; c < CHANNELS; ++c) {
          const std::size_t t = first + o;
          expected[o * CHANNELS + c] = read_trend ? trend(c, t) : x[t * CHANNELS + c] - trend(c, t);
        }
      }
      const OwnedTables tables = probe_tables(read_trend, first);
      const std::string where = std::string(read_trend ? "trend" : "seasonal") + " from step " + std::to_string(first);
      EXPECT_EQ(bit_difference(expected, forward_window(tables.view(), x, SourceLocation::current()).view()), "")
          << where;
      EXPECT_EQ(bit_difference(expected, reference_forecast(tables.view(), x)), "") << "reference, " << where;
    }
  }
}

}  // namespace
}  // namespace zarn::dlinear::test
