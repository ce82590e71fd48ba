/*
 * Finds the highest passing rate by calling a run function at one rate after another and keeping
 * what each outcome proves. Search::go picks the next rate and take runs it, updating the peak,
 * the ceiling, the lagged rates and the highest rate with too few queries; go then reads these to
 * choose again. It stops on an interruption, when the bracket is narrow enough, or when its step
 * budget is spent. outcome_of translates a run's summary into the outcomes the search understands.
 */
#include "peak_search.hpp"

#include <algorithm>
#include <cmath>

namespace zarn::latency {
namespace {

std::optional<double> lower_of(std::optional<double> a, double b) { return a ? std::min(*a, b) : b; }

class Search {
 public:
  // Keeps references only, so the plan and the run function must outlive the search.
  Search(const PeakPlan& plan, const RunRate& run) : plan_(plan), run_(run) {}

  PeakResult go() {
    double qps = plan_.first_qps;
    // One count serves both climbing and coming down, so the two together share most_doublings.
    int doublings = 0;
    int bisections = 0;
    while (!result_.partial) {
      take(qps);
      if (result_.partial) break;
      std::optional<double> next;
      if (!result_.ceiling) {
        // Nothing beyond the peak yet: climb from the highest rate tried. A
        // rate the issuer lagged at says nothing of the servers.
        if (doublings++ < plan_.most_doublings) next = highest_tried_ * 2.0;
      } else if (!result_.peak) {
        // Nothing passed: come down from the lowest rate that did not, but
        // not to a rate known to hold too few queries.
        if (doublings++ < plan_.most_doublings) next = below(lowest_not_passed());
      } else {
        // Between the highest pass (or a lagged rate above it: neither side
        // of the peak) and the lowest rate beyond it.
        const double low = highest_below_ceiling();
        // The geometric mean shrinks the ratio evenly: from 1000 and 2000 it tries 1414, and if
        // each run moves one edge, four bisections bring the ratio to about 1.044, under 1.05.
        if (*result_.ceiling / low > plan_.close_ratio && bisections++ < plan_.most_bisections) {
          next = std::sqrt(low * *result_.ceiling);
        }
      }
      if (!next) break;
      qps = *next;
    }
    return std::move(result_);
  }

 private:
  // With too few queries at 100 and an upper rate of 150, half would be 75, already known too low,
  // so the geometric mean 122 is tried instead.
  std::optional<double> below(double upper) const {
    if (!too_few_) return upper / 2.0;
    if (upper / *too_few_ <= plan_.close_ratio) return std::nullopt;
    return std::max(upper / 2.0, std::sqrt(*too_few_ * upper));
  }

  double lowest_not_passed() const {
    double lowest = *result_.ceiling;
    for (double rate : result_.lagged) lowest = std::min(lowest, rate);
    return lowest;
  }

  // Lagged rates at or above the ceiling are skipped, which keeps the bracket's lower edge below
  // its upper one.
  double highest_below_ceiling() const {
    double highest = *result_.peak;
    for (double rate : result_.lagged) {
      if (rate < *result_.ceiling) highest = std::max(highest, rate);
    }
    return highest;
  }

  PeakStep once(double qps) {
    PeakStep step = run_(qps);
    step.qps = qps;
    result_.steps.push_back(step);
    return step;
  }

  void take(double qps) {
    highest_tried_ = std::max(highest_tried_, qps);
    PeakStep step = once(qps);
    // The second outcome replaces the first, whatever it is, though both stay in the recorded
    // steps.
    if (step.outcome == Outcome::Ceiling || step.outcome == Outcome::IssuerLag) step = once(qps);
    switch (step.outcome) {
      case Outcome::Pass:
        if (!result_.peak || qps > *result_.peak) result_.peak = qps;
        break;
      case Outcome::Ceiling:
      case Outcome::DoesNotFit:
        result_.ceiling = lower_of(result_.ceiling, qps);
        break;
      case Outcome::TooFew:
        too_few_ = std::max(too_few_.value_or(0.0), qps);
        break;
      case Outcome::IssuerLag:
        result_.lagged.push_back(qps);
        break;
      case Outcome::Interrupted:
        result_.partial = true;
        break;
    }
  }

  const PeakPlan& plan_;
  const RunRate& run_;
  PeakResult result_;
  double highest_tried_ = 0.0;
  std::optional<double> too_few_;
};

}  // namespace

// The order decides when flaws coincide: a run both overloaded and lagging counts as beyond the
// peak. Without a latency bound to judge by, a verdict of None counts as a pass.
Outcome outcome_of(const Summary& summary) {
  if (summary.partial()) return Outcome::Interrupted;
  switch (summary.verdict) {
    case Verdict::Pass:
    case Verdict::None:
      return Outcome::Pass;
    case Verdict::Fail:
      return Outcome::Ceiling;
    case Verdict::Invalid:
      break;
  }
  if (summary.has(Flaw::Overloaded)) return Outcome::Ceiling;
  if (summary.has(Flaw::RecordsFull)) return Outcome::DoesNotFit;
  if (summary.has(Flaw::IssuerLag)) return Outcome::IssuerLag;
  return Outcome::TooFew;
}

PeakResult search_peak(const PeakPlan& plan, const RunRate& run) { return Search(plan, run).go(); }

std::string_view outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::Pass:
      return "pass";
    case Outcome::Ceiling:
      return "beyond the peak";
    case Outcome::TooFew:
      return "too few queries, retried higher";
    case Outcome::IssuerLag:
      return "issuer lag, not counted";
    case Outcome::DoesNotFit:
      return "records do not fit, the upper edge";
    case Outcome::Interrupted:
      break;
  }
  return "interrupted";
}

}  // namespace zarn::latency
