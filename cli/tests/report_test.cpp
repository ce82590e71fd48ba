// The elapsed time, its conversion to milliseconds and the report line.

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <random>

#include "cli/src/lib/report.hpp"

namespace zarn {
namespace {

TEST(ElapsedBetween, SubtractsWithBorrowAndClampsNegativeToZero) {
  const struct {
    timespec start, end;
    std::uint64_t seconds;
    std::uint32_t nanoseconds;
  } cases[] = {
      {{5, 100}, {5, 100}, 0, 0},         {{5, 100}, {7, 300}, 2, 200},
      {{1, 900}, {2, 100}, 0, 999999200}, {{0, 0}, {1000000, 999999999}, 1000000, 999999999},
      {{5, 100}, {5, 99}, 0, 0},  // clock went back within a second
      {{5, 100}, {4, 999999999}, 0, 0},   {{9, 0}, {2, 500}, 0, 0},
  };
  for (const auto& c : cases) {
    const Elapsed elapsed = elapsed_between(c.start, c.end);
    EXPECT_EQ(elapsed.seconds, c.seconds) << c.start.tv_sec << "." << c.start.tv_nsec;
    EXPECT_EQ(elapsed.nanoseconds, c.nanoseconds) << c.start.tv_sec << "." << c.start.tv_nsec;
  }
}

TEST(PredictMs, ScalesNanosecondsToSecondsBeforeAddingAndMultiplying) {
  // Each expected value is the exact double of (s + ns / 1e9) * 1000; the other
  // plausible orders, s * 1000 + ns / 1e6 and (s * 1e9 + ns) / 1e6, round
  // differently for these inputs.
  EXPECT_EQ(predict_ms({1, 611178002}), 1611.1780019999999);
  EXPECT_EQ(predict_ms({3, 507069464}), 3507.0694639999997);
  EXPECT_EQ(predict_ms({1, 100780963}), 1100.7809630000002);
  EXPECT_EQ(predict_ms({0, 0}), 0.0);
  EXPECT_EQ(predict_ms({2, 500000000}), 2500.0);
}

TEST(FormatMilliseconds, RoundsTheExactBinaryValueToThreeDecimals) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.000"},
      {57.0314, "57.031"},
      {2.4999999999999999e-7, "0.000"},  // below half a microsecond
      {0.00049999, "0.000"},
      // Written as ties but stored slightly above or below one.
      {0.0005, "0.001"},
      {0.0025, "0.003"},
      {1.0005, "1.000"},
      {0.9995, "1.000"},
      {999.9995, "1000.000"},
      // Exact ties (odd multiples of 1/16) go to the even last digit.
      {0.0625, "0.062"},
      {0.1875, "0.188"},
      {0.3125, "0.312"},
      {0.4375, "0.438"},
      {1.0625, "1.062"},
      {2.5625, "2.562"},
      // Large values stay in fixed point with every integer digit.
      {1e20, "100000000000000000000.000"},
      {123456789012.3456, "123456789012.346"},
      {std::ldexp(1.0, 70), "1180591620717411303424.000"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_milliseconds(c.value), c.text) << c.value;
}

TEST(FormatMilliseconds, AgreesWithTheCLibraryOnRandomValues) {
  // glibc's printf converts exactly and rounds ties to even in the default
  // rounding mode: an independent implementation to compare against.
  std::mt19937_64 random(20240611);
  char expected[512];
  for (int i = 0; i < 200000; ++i) {
    const int scale = static_cast<int>(random() % 60) - 20;
    double value = std::ldexp(static_cast<double>(random() >> 11), scale - 53);
    if (i % 7 == 0) {
      value = static_cast<double>(2 * (random() % 1000000) + 1) / 16.0;  // an exact tie
    }
    std::snprintf(expected, sizeof expected, "%.3f", value);
    ASSERT_EQ(format_milliseconds(value), expected) << std::bit_cast<std::uint64_t>(value);
  }
}

constexpr std::array<std::string_view, 4> DATASETS{"ETTh1", "ETTh2", "ETTm1", "ETTm2"};

TEST(ReportLine, ShowsTypedDataAndCanonicalNumbers) {
  const ModelSpec spec{"zarn-dlinear", DATASETS, nullptr, 2352, 672};
  Options options{"ETTh1", "w.bin", 4, std::nullopt, 10};
  EXPECT_EQ(report_line(spec, options, 128, 57.0314),
            "zarn-dlinear data=ETTh1 windows=128 threads=4 repeats=10 predict_ms=57.031\n");

  options = Options{"etth1", "w.bin", UINT64_MAX, std::string("o"), 1};
  EXPECT_EQ(report_line(spec, options, 1, 0.0),
            "zarn-dlinear data=etth1 windows=1 threads=18446744073709551615 repeats=1 "
            "predict_ms=0.000\n");

  options = Options{"", "w.bin", 8, std::nullopt, 3};
  EXPECT_EQ(report_line(spec, options, 2, 0.0625),
            "zarn-dlinear data= windows=2 threads=8 repeats=3 predict_ms=0.062\n");
}

}  // namespace
}  // namespace zarn
