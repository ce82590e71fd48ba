#pragma once
// The search for the highest offered rate that passes. It knows runs only by
// what each says (a seam: tests play verdicts), so every path through it can
// be shown without a machine's timing.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "summary.hpp"

namespace zarn::latency {

// What one rate's run means to the search.
enum class Outcome {
  Pass,
  Ceiling,      // FAIL, or the queue overflowed: the rate is beyond the peak
  TooFew,       // too few queries for a verdict: the rate is too low to judge
  IssuerLag,    // the issuer missed the schedule: says nothing of the servers
  DoesNotFit,   // its records cannot be held: the search's upper edge, not run
  Interrupted,  // cut short: the search stops
};

struct PeakStep {
  double qps = 0.0;
  Outcome outcome = Outcome::Pass;
  std::optional<Verdict> verdict;  // none when the rate was not run
  std::optional<std::int64_t> at_percentile;
};

// The search's reading of a run's summary.
Outcome outcome_of(const Summary& summary);

struct PeakPlan {
  double first_qps = 1000.0;
  // Each step at most doubles or halves; the bisection ends once the rates
  // are within this ratio.
  double close_ratio = 1.05;
  int most_doublings = 24;
  int most_bisections = 8;
};

struct PeakResult {
  std::vector<PeakStep> steps;
  std::optional<double> peak;     // the highest rate that passed
  std::optional<double> ceiling;  // the lowest rate beyond the peak (failed, overflowed or did not fit)
  std::vector<double> lagged;     // rates INVALID for issuer lag, counted neither way
  bool partial = false;
};

// Runs the rate `qps` (or finds it cannot), returning the step.
using RunRate = std::function<PeakStep(double qps)>;

// Climbs from the first rate by doubling while none is beyond the peak (or
// halves down from one that is, until one passes, never to a rate known to
// hold too few queries), then bisects geometrically between the highest pass
// and the lowest rate beyond it. A rate the issuer lagged at is neither: the
// search climbs past it, and bisects above it. A rate that fails or lags is
// run once more and counts only if the second run agrees: on a shared
// machine one stall of a few milliseconds fails a run.
PeakResult search_peak(const PeakPlan& plan, const RunRate& run);

std::string_view outcome_name(Outcome outcome);

}  // namespace zarn::latency
