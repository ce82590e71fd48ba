// Percentiles, the early-stopping counts, the histogram, the schedule, the
// verdict, both rule sets, the sample order and the placement, on small
// known inputs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "src/early_stopping.hpp"
#include "src/histogram.hpp"
#include "src/percentile.hpp"
#include "src/placement.hpp"
#include "src/rules.hpp"
#include "src/sample_order.hpp"
#include "src/schedule.hpp"
#include "src/summary.hpp"

namespace zarn::latency {
namespace {

// Returns 1 to n in ascending order, so the value at 1-based rank r is r itself and a test can
// read the chosen rank straight from the result.
std::vector<std::int64_t> one_to(std::int64_t n) {
  std::vector<std::int64_t> values(static_cast<std::size_t>(n));
  std::iota(values.begin(), values.end(), 1);
  return values;
}

// The rank is the smallest whole number that is at least p percent of the count: 99 % of 101 is
// 99.99, so rank 100. Exact products are the delicate rows: 99.9 % of 1,000 must stay 999 and not
// reach 1,000 through floating-point error. A tiny p still gives rank 1, the lowest there is.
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
  // 99 % of ten values is 9.9, which rounds up to rank 10, the maximum.
  EXPECT_EQ(percentile_of_sorted(ten, 99), 10);
  const std::vector<std::int64_t> one{42};
  EXPECT_EQ(percentile_of_sorted(one, 0.5), 42);
  EXPECT_EQ(percentile_of_sorted(one, 99.9), 42);
}

// Input is in nanoseconds, text in microseconds. The number of decimals must follow the rounded
// value: 9,996 ns is 9.996 µs, which rounds to 10.0 with one decimal, not 10.00. From 100 µs up no
// decimals remain, and further digits become zeros, as in 1230.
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

// The second argument is how many values may lie above the estimate. The counts fit 99 %
// confidence: with none above, 0.99^459 is about 0.0099, just under 0.01, while 0.99^458 is still
// about 0.01002. Allowing one above raises the need to 662.
TEST(LatencyEarlyStopping, PublishedQueryCounts) {
  EXPECT_EQ(min_queries(90, 1), 64u);
  EXPECT_EQ(min_queries(99, 1), 662u);
  EXPECT_EQ(min_queries(99, 0), 459u);
  EXPECT_EQ(min_queries(90, 0), 44u);
}

TEST(LatencyEarlyStopping, EstimateIsTheLargestValueAllowedAboveIt) {
  // One query below the 459 needed gives no estimate at all.
  EXPECT_FALSE(estimate_of_sorted(one_to(458), 99));
  const struct {
    std::int64_t n;
    std::uint64_t over;
  } cases[] = {{459, 0}, {661, 0}, {662, 1}, {64, 1}};
  for (const auto& c : cases) {
    const double p = c.n == 64 ? 90.0 : 99.0;
    const auto estimate = estimate_of_sorted(one_to(c.n), p);
    // ASSERT leaves the test here, because the next lines dereference the optional.
    ASSERT_TRUE(estimate) << c.n;
    EXPECT_EQ(estimate->over, c.over) << c.n;
    EXPECT_EQ(estimate->value, c.n - static_cast<std::int64_t>(c.over)) << c.n;
  }
  // Many queries: the estimate lies above the exact percentile but close to it.
  const std::vector<std::int64_t> million = one_to(1'000'000);
  // The exact p99 is 990,000. The number of values above it has a deviation of about 100 (the root
  // of 1,000,000 x 0.01 x 0.99), and 99 % confidence takes about 2.33 of these, so the estimate
  // should fall near 990,230.
  const auto estimate = estimate_of_sorted(million, 99);
  ASSERT_TRUE(estimate);
  EXPECT_GT(estimate->value, percentile_of_sorted(million, 99));
  EXPECT_LT(estimate->value, 990'300);
}

// Ten edges span each decade of nanoseconds. Bucket 0 takes what lies below the first edge, and
// bucket k + 1 starts at edge k.
TEST(LatencyHistogram, BucketsAreLogSpacedAndCoverEveryValue) {
  EXPECT_EQ(bucket_edge(0), 100);
  EXPECT_EQ(bucket_edge(10), 1000);
  EXPECT_EQ(bucket_edge(30), 100'000);
  EXPECT_EQ(bucket_of(0), 0u);
  EXPECT_EQ(bucket_of(99), 0u);
  for (std::size_t k = 0; k < EDGES; ++k) {
    EXPECT_EQ(bucket_of(bucket_edge(k)), k + 1);
    // One below an edge still belongs to the bucket beneath, so lower bounds are inclusive, upper
    // bounds exclusive, and no value falls between two buckets.
    EXPECT_EQ(bucket_of(bucket_edge(k) - 1), k);
    EXPECT_EQ(bucket_low(k + 1), bucket_edge(k));
    // Edges are whole numbers, so rounding must not make two neighbours equal. Edge 0 has no
    // predecessor, and k - 1 would wrap.
    if (k > 0) {
      EXPECT_GT(bucket_edge(k), bucket_edge(k - 1));
    }
  }
  // The last bucket has no upper edge and takes the largest possible value.
  EXPECT_EQ(bucket_of(INT64_MAX), BUCKETS - 1);
}

TEST(LatencySchedule, SeededPoissonArrivalsWithinTheDuration) {
  constexpr std::int64_t SECOND = 1'000'000'000;
  const std::uint64_t capacity = schedule_capacity(50'000, 2 * SECOND, UINT64_MAX);
  std::vector<std::int64_t> a(capacity), b(capacity), c(capacity);
  // The return value is the number of entries filled; what lies past it in the buffer is not part
  // of the schedule.
  const std::uint64_t count = make_schedule(a, 50'000, 2 * SECOND, 11);
  ASSERT_EQ(make_schedule(b, 50'000, 2 * SECOND, 11), count);
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(count), b.begin()));
  const std::uint64_t other = make_schedule(c, 50'000, 2 * SECOND, 12);
  // Two seeds may give the same count by chance, so the times are compared as well before the
  // schedules are called equal.
  EXPECT_FALSE(other == count && std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(count), c.begin()));
  // 100,000 expected, deviation 316.
  EXPECT_GT(count, 98'500u);
  EXPECT_LT(count, 101'500u);
  // Unused room shows that the duration ended the schedule and not the buffer, without which the
  // count limits above would say little about the rate.
  EXPECT_LT(count, capacity);
  EXPECT_TRUE(std::is_sorted(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(count)));
  EXPECT_GE(a[0], 0);
  EXPECT_LT(a[count - 1], 2 * SECOND);
  // Exponential gaps: the deviation of the gaps equals their mean (20 us).
  double sum = 0, squares = 0;
  // Starts at 1 because a gap needs a predecessor: count arrivals make count - 1 gaps, the divisor
  // used below.
  for (std::uint64_t i = 1; i < count; ++i) {
    const double gap = static_cast<double>(a[i] - a[i - 1]);
    sum += gap;
    squares += gap * gap;
  }
  const double mean = sum / static_cast<double>(count - 1);
  // Root of the mean square less the squared mean. Evenly spaced arrivals would have the right
  // mean but a deviation near 0, so this is what tells random gaps from a fixed beat.
  const double deviation = std::sqrt(squares / static_cast<double>(count - 1) - mean * mean);
  EXPECT_NEAR(mean, 20'000, 400);
  EXPECT_NEAR(deviation, 20'000, 800);
  // A schedule stops at the span's end too.
  std::vector<std::int64_t> small(10);
  // Ten arrivals at 20 µs each cover about 200 µs of the 2 s, so here the full buffer ends the
  // schedule.
  EXPECT_EQ(make_schedule(small, 50'000, 2 * SECOND, 11), 10u);
}

TEST(LatencyVerdict, EachVerdictAndItsReasons) {
  constexpr std::int64_t US = 1000;
  // The base run passes: its estimate of 900 µs is within the bound of 1,000 µs, its issuer lag of
  // 5 µs is below a tenth of that bound, and 10,000 queries exceed the 459 needed. Each case then
  // changes just the fields it is about.
  Summary base;
  base.scenario = Scenario::Server;
  base.queue_limit = 64;
  // Differs from the query count so that the reason for full records shows which of the two
  // figures it prints.
  base.records = 20'000;
  base.queries = 10'000;
  base.duration_ns = 2'000'000 * US;
  base.queries_needed = 459;
  base.percentile = 99;
  base.at_percentile = 800 * US;
  base.estimate = Estimate{900 * US, 80};
  base.issuer_lag.p99 = 5 * US;
  base.bound_us = 1000.0;
  const std::string overloaded = "the queue grew beyond 64 queries: the offered rate is beyond what the servers take";
  const struct {
    const char* name;
    // A plain function pointer suffices because the lambdas capture nothing; US is constexpr and
    // can be used in them without a capture.
    void (*change)(Summary&);
    Verdict verdict;
    std::vector<std::string> reasons;
  } cases[] = {
      {"within", [](Summary&) {}, Verdict::Pass, {}},
      {"no bound", [](Summary& s) { s.bound_us.reset(); }, Verdict::None, {}},
      {"percentile over",
       [](Summary& s) {
         s.at_percentile = 1001 * US;
         s.estimate->value = 1100 * US;
       },
       Verdict::Fail,
       {}},
      {"only the estimate over", [](Summary& s) { s.estimate->value = 1000 * US + 1; }, Verdict::Fail, {}},
      {"on the bound", [](Summary& s) { s.estimate->value = 1000 * US; }, Verdict::Pass, {}},
      {"too few",
       [](Summary& s) {
         s.queries = 458;
         // Cleared together with the count, since 458 queries give no estimate at p99.
         s.estimate.reset();
       },
       Verdict::Invalid,
       {"too few queries for an estimate: 458 of the 459 needed"}},
      {"too few without a bound is no flaw",
       [](Summary& s) {
         s.bound_us.reset();
         s.queries = 458;
         s.estimate.reset();
       },
       Verdict::None,
       {}},
      {"issuer late",
       [](Summary& s) { s.issuer_lag.p99 = 100 * US + 1; },
       Verdict::Invalid,
       {"issuer lag p99 100 µs beyond 10 % of the bound (100 µs)"}},
      {"issuer late without a bound: against the run's own percentile",
       [](Summary& s) {
         // The limit becomes a tenth of at_percentile: 800 µs gives 80 µs, so 81 µs is just beyond
         // it.
         s.bound_us.reset();
         s.issuer_lag.p99 = 81 * US;
       },
       Verdict::Invalid,
       {"issuer lag p99 81.0 µs beyond 10 % of the run's p99 (80.0 µs)"}},
      {"single stream ignores issuer lag",
       [](Summary& s) {
         s.scenario = Scenario::SingleStream;
         // Five times the 100 µs limit that applies to the Server scenario, yet the verdict stays
         // Pass.
         s.issuer_lag.p99 = 500 * US;
       },
       Verdict::Pass,
       {}},
      {"overloaded", [](Summary& s) { s.flaws.overloaded = true; }, Verdict::Invalid, {overloaded}},
      {"overloaded without a bound",
       [](Summary& s) {
         s.bound_us.reset();
         s.flaws.overloaded = true;
       },
       Verdict::Invalid,
       {overloaded}},
      {"overloaded and too few",
       [](Summary& s) {
         s.flaws.overloaded = true;
         // Both flaws are reported, the overload first.
         s.queries = 10;
         s.estimate.reset();
       },
       Verdict::Invalid,
       {overloaded, "too few queries for an estimate: 10 of the 459 needed"}},
      {"nothing measured, no bound",
       [](Summary& s) {
         s.bound_us.reset();
         // Zero queries is a case apart from too few: it is Invalid even without a bound and has
         // its own text.
         s.queries = 0;
         s.estimate.reset();
       },
       Verdict::Invalid,
       {"no query was measured"}},
      {"records full, no bound",
       [](Summary& s) {
         s.bound_us.reset();
         s.flaws.records_full = true;
       },
       Verdict::Invalid,
       {"the records of 20,000 queries filled before the duration ended: the figures cover less time than asked"}},
      {"interrupted", [](Summary& s) { s.flaws.interrupted = true; }, Verdict::Invalid, {"interrupted before the end"}},
      {"short of the floors",
       [](Summary& s) {
         // 2.5 s against a run of 2 s, and one query more than were made. Each missed floor adds
         // its own reason, duration first.
         s.min_duration_ns = 2'500'000 * US;
         s.min_queries = 10'001;
       },
       Verdict::Invalid,
       {"ran 2 s, short of --min-duration-s 2.5", "10,000 queries, short of --min-queries 10,001"}},
      {"floors met",
       [](Summary& s) {
         // Equal to the run's own figures, so a floor counts as met when it is reached exactly.
         s.min_duration_ns = 2'000'000 * US;
         s.min_queries = 10'000;
       },
       Verdict::Pass,
       {}},
  };
  for (const auto& c : cases) {
    Summary summary = base;
    c.change(summary);
    judge(summary);
    EXPECT_EQ(summary.verdict, c.verdict) << c.name;
    std::vector<std::string> texts;
    for (const Reason& reason : summary.reasons) texts.push_back(reason.text);
    // Comparing whole lists fixes the number and order of the reasons as well as their wording.
    EXPECT_EQ(texts, c.reasons) << c.name;
  }
}

TEST(LatencyRules, LoadGenPercentileIndexAndEstimate) {
  // p99 of 1,000 is the 990th value by nearest rank, the 991st by floor(n p).
  const struct {
    double p;
    std::uint64_t count;
    std::uint64_t own, loadgen;  // 0-based
  } cases[] = {
      {99, 1000, 989, 990},   {90, 10, 8, 9},   {50, 4, 1, 2},    {50, 3, 1, 1},
      {99.9, 1000, 998, 999}, {99, 99, 98, 98}, {0.001, 5, 0, 0}, {99, 1, 0, 0},
  };
  // The two indexes differ where count x p is whole and agree elsewhere: 99 % of 99 is 98.01, so
  // rank 99 and floor 98 both name index 98.
  for (const auto& c : cases) {
    EXPECT_EQ(percentile_index(Rules::Own, c.p, c.count), c.own) << c.p << " of " << c.count;
    EXPECT_EQ(percentile_index(Rules::LoadGen, c.p, c.count), c.loadgen) << c.p << " of " << c.count;
  }
  // The query floors.
  EXPECT_EQ(queries_needed(Rules::Own, Scenario::SingleStream, 99), 459u);
  EXPECT_EQ(queries_needed(Rules::Own, Scenario::SingleStream, 90), 44u);
  EXPECT_EQ(queries_needed(Rules::LoadGen, Scenario::Server, 99), 459u);
  // For a single stream LoadGen's floor is the count that allows one value above the estimate, 662
  // and not 459.
  EXPECT_EQ(queries_needed(Rules::LoadGen, Scenario::SingleStream, 99), 662u);
  EXPECT_EQ(queries_needed(Rules::LoadGen, Scenario::SingleStream, 90), 64u);
  // The estimate: with 662 values, one may lie above it; LoadGen names the
  // value one rank higher than the own rules do.
  const std::vector<std::int64_t> values = one_to(662);
  const auto own = estimate_under(Rules::Own, values, 99);
  const auto loadgen = estimate_under(Rules::LoadGen, values, 99);
  ASSERT_TRUE(own && loadgen);
  EXPECT_EQ(own->over, 1u);
  EXPECT_EQ(own->value, 661);
  EXPECT_EQ(loadgen->value, 662);
  EXPECT_EQ(loadgen->over, 0u);
  // With none allowed above (459 to 661 values) both name the largest.
  const std::vector<std::int64_t> few = one_to(459);
  EXPECT_EQ(estimate_under(Rules::Own, few, 99)->value, 459);
  // One rank higher would run past the end, so LoadGen's estimate stays on the last value.
  EXPECT_EQ(estimate_under(Rules::LoadGen, few, 99)->value, 459);
  EXPECT_FALSE(estimate_under(Rules::LoadGen, one_to(458), 99));
}

TEST(LatencyRules, LoadGenScheduleStartsAtZeroAndMeetsBothFloors) {
  constexpr std::int64_t SECOND = 1'000'000'000;
  std::vector<std::int64_t> a(5000), b(5000);
  // 1,000 q/s for 1 s makes about 1,000 arrivals; a floor of 3,000 extends it.
  const std::uint64_t timed = make_schedule(a, 1000, SECOND, 4, Rules::LoadGen, 10);
  EXPECT_EQ(a[0], 0);
  EXPECT_GE(a[timed - 1], SECOND);  // the arrival that crosses the duration is kept
  // The arrival before it is still inside the second, so just one lies at or past the duration.
  EXPECT_LT(a[timed - 2], SECOND);
  const std::uint64_t counted = make_schedule(b, 1000, SECOND, 4, Rules::LoadGen, 3000);
  EXPECT_EQ(counted, 3000u);
  // With the same seed, the higher floor lengthens the schedule without moving its earlier
  // arrivals.
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(timed), b.begin()));
  EXPECT_EQ(first_arrival_ns(1000, 4, Rules::LoadGen), 0);
  // The own rules' first arrival is one gap after 0, and the same as the
  // schedule's.
  std::vector<std::int64_t> own(10);
  make_schedule(own, 1000, SECOND, 4);
  EXPECT_GT(own[0], 0);
  EXPECT_EQ(first_arrival_ns(1000, 4, Rules::Own), own[0]);
}

TEST(LatencySampleOrder, FileOrderCyclesAndRandomOrderCoversTheFile) {
  std::vector<std::uint32_t> file(7);
  make_sample_order(file, 3, Order::File, 1);
  // Seven slots cycle through three windows. The flag is a bit on top of the window number, so it
  // must not overlap the numbers in use.
  const std::vector<std::uint32_t> expected{0 | FIRST_USE, 1 | FIRST_USE, 2 | FIRST_USE, 0, 1, 2, 0};
  EXPECT_EQ(file, expected);
  std::vector<std::uint32_t> a(30'000), b(30'000);
  make_sample_order(a, 100, Order::Random, 5);
  make_sample_order(b, 100, Order::Random, 5);
  EXPECT_EQ(a, b);
  std::vector<int> uses(100, 0), firsts(100, 0);
  for (std::uint32_t sample : a) {
    // window_of drops the flag, so marked and plain entries count towards the same window.
    ++uses[window_of(sample)];
    if ((sample & FIRST_USE) != 0) {
      EXPECT_EQ(uses[window_of(sample)], 1);  // marked on its first use only
      ++firsts[window_of(sample)];
    }
  }
  for (int w = 0; w < 100; ++w) {
    EXPECT_EQ(firsts[w], 1) << w;
    EXPECT_GT(uses[w], 200) << w;  // 300 expected, deviation 17
    EXPECT_LT(uses[w], 400) << w;
  }
  // Not the file's order.
  std::vector<std::uint32_t> cycled(30'000);
  make_sample_order(cycled, 100, Order::File, 5);
  // Length, window count and seed are the same, so the order argument alone makes the difference.
  EXPECT_NE(a, cycled);
}

TEST(LatencyPlacement, IssuerAloneServersRoundTheRest) {
  const std::vector<int> cpus{8, 9, 10, 11, 12, 13, 14};
  // One CPU goes to the issuer and the rest are divided by the threads per server: (7 - 1) / 2 is
  // 3. Where that gives 0, as for two CPUs and two threads, the result is raised to 1.
  EXPECT_EQ(default_servers(cpus.size(), 2), 3u);
  EXPECT_EQ(default_servers(cpus.size(), 1), 6u);
  EXPECT_EQ(default_servers(2, 2), 1u);
  EXPECT_EQ(default_servers(1, 1), 1u);
  // The issuer takes the first CPU listed, and the servers take the others in list order, two
  // each.
  const Placement three = place(cpus, 3, 2);
  EXPECT_EQ(three.issuer, 8);
  const std::vector<std::vector<int>> slices{{9, 10}, {11, 12}, {13, 14}};
  EXPECT_EQ(three.servers, slices);
  EXPECT_FALSE(three.shared);
  // More servers than CPUs: round again, never onto the issuer's.
  const Placement many = place(cpus, 8, 1);
  // Six CPUs remain for eight servers, so the seventh server starts again at 9 and leaves 8 to the
  // issuer.
  EXPECT_EQ(many.servers[6], std::vector<int>{9});
  EXPECT_FALSE(many.shared);
  // One CPU: everything on it, and the issuer shares it.
  const std::vector<int> one{3};
  const Placement alone = place(one, 2, 1);
  EXPECT_EQ(alone.issuer, 3);
  EXPECT_EQ(alone.shared, 3);
  // A list that names the issuer's CPU again.
  const std::vector<int> repeated{5, 6, 5};
  // The second server lands on the later 5, so sharing has to be found by CPU number and not by
  // position in the list.
  EXPECT_EQ(place(repeated, 2, 1).shared, 5);
  EXPECT_TRUE(place({}, 2, 1).servers.empty());
}

}  // namespace
}  // namespace zarn::latency
