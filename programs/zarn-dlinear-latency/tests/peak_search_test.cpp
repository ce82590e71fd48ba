// The peak search against played verdicts: each case is a machine whose
// verdict at every rate is known, so each path of the search shows.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "src/peak_search.hpp"

namespace zarn::latency {
namespace {

using Player = std::function<Outcome(double qps, int attempt)>;

// Plays `player`, counting the attempts at each rate.
PeakResult search(const Player& player, double first = 1000.0) {
  std::map<double, int> attempts;
  PeakPlan plan;
  plan.first_qps = first;
  return search_peak(plan, [&](double qps) {
    const Outcome outcome = player(qps, attempts[qps]++);
    PeakStep step{qps, outcome, std::nullopt, std::nullopt};
    if (outcome != Outcome::DoesNotFit) step.verdict = outcome == Outcome::Pass ? Verdict::Pass : Verdict::Invalid;
    return step;
  });
}

Outcome below(double qps, double peak) { return qps <= peak ? Outcome::Pass : Outcome::Ceiling; }

void expect_bracket(const PeakResult& result, double peak) {
  ASSERT_TRUE(result.peak && result.ceiling);
  EXPECT_LE(*result.peak, peak);
  EXPECT_GT(*result.ceiling, peak);
  EXPECT_LE(*result.ceiling / *result.peak, 1.05);
  EXPECT_FALSE(result.partial);
}

TEST(LatencyPeakSearch, ClimbsThenBisectsToWithinFivePercent) {
  const PeakResult result = search([](double qps, int) { return below(qps, 10'000); });
  expect_bracket(result, 10'000);
  EXPECT_EQ(result.steps.front().qps, 1000.0);
  // Coming down from a first rate beyond the peak works the same.
  expect_bracket(search([](double qps, int) { return below(qps, 10'000); }, 200'000), 10'000);
}

TEST(LatencyPeakSearch, OneFailureThatARetryPassesIsNoCeiling) {
  const PeakResult result = search(
      [](double qps, int attempt) { return qps == 4000 && attempt == 0 ? Outcome::Ceiling : below(qps, 10'000); });
  expect_bracket(result, 10'000);
  EXPECT_EQ(std::count_if(result.steps.begin(), result.steps.end(), [](const PeakStep& s) { return s.qps == 4000; }),
            2);
}

TEST(LatencyPeakSearch, IssuerLagIsReportedAndNeverTheCeiling) {
  // The issuer lags at 2,000 q/s, and at every bisection rate it hits above
  // 9,000; the servers pass up to 10,000.
  const PeakResult result = search([](double qps, int) {
    if (qps == 2000 || (qps > 9000 && qps <= 10'000)) return Outcome::IssuerLag;
    return below(qps, 10'000);
  });
  ASSERT_TRUE(result.peak && result.ceiling);
  EXPECT_GT(*result.ceiling, 10'000);
  EXPECT_LE(*result.ceiling, 10'500);
  EXPECT_NE(std::find(result.lagged.begin(), result.lagged.end(), 2000.0), result.lagged.end());
  for (double lagged : result.lagged) EXPECT_NE(lagged, *result.ceiling);
  EXPECT_GE(*result.peak, 8000);  // the climb went on past 2,000
}

TEST(LatencyPeakSearch, TooFewQueriesIsRetriedHigherNeverLower) {
  // Below 3,000 q/s a run holds too few queries; it passes up to 10,000.
  const PeakResult result = search([](double qps, int) { return qps < 3000 ? Outcome::TooFew : below(qps, 10'000); });
  expect_bracket(result, 10'000);
  // Every rate fails from 1,000 on and runs below 600 hold too few: no rate
  // passes, and the search never goes below the rates known to be too few.
  const PeakResult none = search([](double qps, int) { return qps < 600 ? Outcome::TooFew : Outcome::Ceiling; });
  EXPECT_FALSE(none.peak);
  ASSERT_TRUE(none.ceiling);
  const double lowest_too_few =
      std::min_element(none.steps.begin(), none.steps.end(), [](auto& a, auto& b) { return a.qps < b.qps; })->qps;
  EXPECT_GE(lowest_too_few, 250.0);
  EXPECT_LT(none.steps.size(), 30u);
}

TEST(LatencyPeakSearch, RecordsThatDoNotFitAreTheUpperEdge) {
  // Everything passes, but rates from 50,000 on cannot hold their records.
  const PeakResult result = search([](double qps, int) { return qps >= 50'000 ? Outcome::DoesNotFit : Outcome::Pass; });
  expect_bracket(result, 49'999);
  for (const PeakStep& step : result.steps) {
    EXPECT_EQ(step.outcome == Outcome::DoesNotFit, step.qps >= 50'000) << step.qps;
    if (step.outcome == Outcome::DoesNotFit) {
      EXPECT_FALSE(step.verdict);
    }
  }
}

TEST(LatencyPeakSearch, AnInterruptedStepEndsTheSearchAsPartial) {
  int calls = 0;
  const PeakResult result =
      search([&](double qps, int) { return ++calls == 3 ? Outcome::Interrupted : below(qps, 10'000); });
  EXPECT_TRUE(result.partial);
  EXPECT_EQ(result.steps.size(), 3u);
  EXPECT_EQ(result.steps.back().outcome, Outcome::Interrupted);
  EXPECT_EQ(result.peak, 2000.0);  // the cut-short step is no pass
}

TEST(LatencyPeakSearch, SummariesReadAsTheSearchNeeds) {
  Summary summary;
  summary.verdict = Verdict::Pass;
  EXPECT_EQ(outcome_of(summary), Outcome::Pass);
  summary.verdict = Verdict::Fail;
  EXPECT_EQ(outcome_of(summary), Outcome::Ceiling);
  const struct {
    std::vector<Flaw> flaws;
    Outcome outcome;
  } cases[] = {
      {{Flaw::TooFewQueries}, Outcome::TooFew},
      {{Flaw::IssuerLag}, Outcome::IssuerLag},
      {{Flaw::IssuerLag, Flaw::Overloaded}, Outcome::Ceiling},
      {{Flaw::TooFewQueries, Flaw::IssuerLag}, Outcome::IssuerLag},
      {{Flaw::RecordsFull}, Outcome::DoesNotFit},
  };
  for (const auto& c : cases) {
    summary.verdict = Verdict::Invalid;
    summary.reasons.clear();
    for (Flaw flaw : c.flaws) summary.reasons.push_back({flaw, ""});
    EXPECT_EQ(outcome_of(summary), c.outcome) << static_cast<int>(c.flaws.front());
  }
  summary.flaws.interrupted = true;
  EXPECT_EQ(outcome_of(summary), Outcome::Interrupted);
}

}  // namespace
}  // namespace zarn::latency
