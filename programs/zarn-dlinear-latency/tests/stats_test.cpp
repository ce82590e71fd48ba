// Percentiles, the early-stopping counts, the histogram, the schedule and the
// verdict, on small known inputs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "src/early_stopping.hpp"
#include "src/histogram.hpp"
#include "src/percentile.hpp"
#include "src/schedule.hpp"
#include "src/summary.hpp"

namespace zarn::latency {
namespace {

std::vector<std::int64_t> one_to(std::int64_t n) {
  std::vector<std::int64_t> values(static_cast<std::size_t>(n));
  std::iota(values.begin(), values.end(), 1);
  return values;
}

TEST(LatencyPercentile, NearestRank) {
  const struct {
    double p;
    std::uint64_t count;
    std::uint64_t rank;
  } cases[] = {
      {50, 1, 1},        {50, 2, 1},
      {50, 3, 2},        {50, 4, 2},
      {90, 10, 9},       {90, 11, 10},
      {99, 100, 99},     {99, 101, 100},
      {99.9, 1000, 999}, {99.9, 1001, 1000},
      {0.001, 5, 1},     {100, 7, 7},
      {95, 20, 19},      {99.9, 10'000'000'000'000ull, 9'990'000'000'000ull},
  };
  for (const auto& c : cases) EXPECT_EQ(nearest_rank(c.p, c.count), c.rank) << c.p << " of " << c.count;
}

TEST(LatencyPercentile, ValuesOfSmallSamples) {
  const std::vector<std::int64_t> ten = one_to(10);
  EXPECT_EQ(percentile_of_sorted(ten, 50), 5);
  EXPECT_EQ(percentile_of_sorted(ten, 90), 9);
  EXPECT_EQ(percentile_of_sorted(ten, 99), 10);
  const std::vector<std::int64_t> one{42};
  EXPECT_EQ(percentile_of_sorted(one, 0.5), 42);
  EXPECT_EQ(percentile_of_sorted(one, 99.9), 42);
}

TEST(LatencyPercentile, ThreeSignificantFigures) {
  const struct {
    std::int64_t ns;
    const char* text;
  } cases[] = {
      {0, "0"},          {5, "0.00500"},  {520, "0.520"},  {23'449, "23.4"}, {23'450'001, "23500"}, {1'234'567, "1230"},
      {999'600, "1000"}, {99'960, "100"}, {9'996, "10.0"}, {100'000, "100"},
  };
  for (const auto& c : cases) EXPECT_EQ(three_figures_us(c.ns), c.text) << c.ns;
}

TEST(LatencyEarlyStopping, PublishedQueryCounts) {
  EXPECT_EQ(min_queries(90, 1), 64u);
  EXPECT_EQ(min_queries(99, 1), 662u);
  EXPECT_EQ(min_queries(99, 0), 459u);
  EXPECT_EQ(min_queries(90, 0), 44u);
}

TEST(LatencyEarlyStopping, EstimateIsTheLargestValueAllowedAboveIt) {
  EXPECT_FALSE(estimate_of_sorted(one_to(458), 99));
  const struct {
    std::int64_t n;
    std::uint64_t over;
  } cases[] = {{459, 0}, {661, 0}, {662, 1}, {64, 1}};
  for (const auto& c : cases) {
    const double p = c.n == 64 ? 90.0 : 99.0;
    const auto estimate = estimate_of_sorted(one_to(c.n), p);
    ASSERT_TRUE(estimate) << c.n;
    EXPECT_EQ(estimate->over, c.over) << c.n;
    EXPECT_EQ(estimate->value, c.n - static_cast<std::int64_t>(c.over)) << c.n;
  }
  // Many queries: the estimate lies above the exact percentile but close to it.
  const std::vector<std::int64_t> million = one_to(1'000'000);
  const auto estimate = estimate_of_sorted(million, 99);
  ASSERT_TRUE(estimate);
  EXPECT_GT(estimate->value, percentile_of_sorted(million, 99));
  EXPECT_LT(estimate->value, 990'300);
}

TEST(LatencyHistogram, BucketsAreLogSpacedAndCoverEveryValue) {
  EXPECT_EQ(bucket_edge(0), 100);
  EXPECT_EQ(bucket_edge(10), 1000);
  EXPECT_EQ(bucket_edge(30), 100'000);
  EXPECT_EQ(bucket_of(0), 0u);
  EXPECT_EQ(bucket_of(99), 0u);
  for (std::size_t k = 0; k < EDGES; ++k) {
    EXPECT_EQ(bucket_of(bucket_edge(k)), k + 1);
    EXPECT_EQ(bucket_of(bucket_edge(k) - 1), k);
    EXPECT_EQ(bucket_low(k + 1), bucket_edge(k));
    if (k > 0) {
      EXPECT_GT(bucket_edge(k), bucket_edge(k - 1));
    }
  }
  EXPECT_EQ(bucket_of(INT64_MAX), BUCKETS - 1);
}

TEST(LatencySchedule, SeededPoissonArrivalsWithinTheDuration) {
  constexpr std::int64_t SECOND = 1'000'000'000;
  const std::uint64_t capacity = schedule_capacity(50'000, 2 * SECOND, UINT64_MAX);
  std::vector<std::int64_t> a(capacity), b(capacity), c(capacity);
  const std::uint64_t count = make_schedule(a, 50'000, 2 * SECOND, 11);
  ASSERT_EQ(make_schedule(b, 50'000, 2 * SECOND, 11), count);
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(count), b.begin()));
  const std::uint64_t other = make_schedule(c, 50'000, 2 * SECOND, 12);
  EXPECT_FALSE(other == count && std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(count), c.begin()));
  // 100,000 expected, deviation 316.
  EXPECT_GT(count, 98'500u);
  EXPECT_LT(count, 101'500u);
  EXPECT_LT(count, capacity);
  EXPECT_TRUE(std::is_sorted(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(count)));
  EXPECT_GE(a[0], 0);
  EXPECT_LT(a[count - 1], 2 * SECOND);
  // Exponential gaps: the deviation of the gaps equals their mean (20 us).
  double sum = 0, squares = 0;
  for (std::uint64_t i = 1; i < count; ++i) {
    const double gap = static_cast<double>(a[i] - a[i - 1]);
    sum += gap;
    squares += gap * gap;
  }
  const double mean = sum / static_cast<double>(count - 1);
  const double deviation = std::sqrt(squares / static_cast<double>(count - 1) - mean * mean);
  EXPECT_NEAR(mean, 20'000, 400);
  EXPECT_NEAR(deviation, 20'000, 800);
  // A schedule stops at the span's end too.
  std::vector<std::int64_t> small(10);
  EXPECT_EQ(make_schedule(small, 50'000, 2 * SECOND, 11), 10u);
}

TEST(LatencyVerdict, EachVerdictAndItsReasons) {
  constexpr std::int64_t US = 1000;
  Summary base;
  base.server = true;
  base.queries = 10'000;
  base.queries_needed = 459;
  base.percentile = 99;
  base.at_percentile = 800 * US;
  base.estimate = Estimate{900 * US, 80};
  base.issuer_lag.p99 = 5 * US;
  base.bound_us = 1000.0;
  const struct {
    const char* name;
    void (*change)(Summary&);
    bool overloaded;
    Verdict verdict;
    std::vector<std::string> reasons;
  } cases[] = {
      {"within", [](Summary&) {}, false, Verdict::Pass, {}},
      {"no bound", [](Summary& s) { s.bound_us.reset(); }, true, Verdict::None, {}},
      {"percentile over",
       [](Summary& s) {
         s.at_percentile = 1001 * US;
         s.estimate->value = 1100 * US;
       },
       false,
       Verdict::Fail,
       {}},
      {"only the estimate over", [](Summary& s) { s.estimate->value = 1000 * US + 1; }, false, Verdict::Fail, {}},
      {"on the bound", [](Summary& s) { s.estimate->value = 1000 * US; }, false, Verdict::Pass, {}},
      {"too few",
       [](Summary& s) {
         s.queries = 458;
         s.estimate.reset();
       },
       false,
       Verdict::Invalid,
       {"too few queries for an estimate: 458 of the 459 needed"}},
      {"issuer late",
       [](Summary& s) { s.issuer_lag.p99 = 100 * US + 1; },
       false,
       Verdict::Invalid,
       {"issuer lag p99 100 µs beyond 10 % of the bound (100 µs)"}},
      {"single stream ignores issuer lag",
       [](Summary& s) {
         s.server = false;
         s.issuer_lag.p99 = 500 * US;
       },
       false,
       Verdict::Pass,
       {}},
      {"overloaded",
       [](Summary&) {},
       true,
       Verdict::Invalid,
       {"the queue grew beyond 64 queries: the offered rate is beyond what the servers take"}},
      {"overloaded and too few",
       [](Summary& s) {
         s.queries = 10;
         s.estimate.reset();
       },
       true,
       Verdict::Invalid,
       {"the queue grew beyond 64 queries: the offered rate is beyond what the servers take",
        "too few queries for an estimate: 10 of the 459 needed"}},
  };
  for (const auto& c : cases) {
    Summary summary = base;
    c.change(summary);
    judge(summary, c.overloaded, 64);
    EXPECT_EQ(summary.verdict, c.verdict) << c.name;
    EXPECT_EQ(summary.reasons, c.reasons) << c.name;
  }
}

}  // namespace
}  // namespace zarn::latency
