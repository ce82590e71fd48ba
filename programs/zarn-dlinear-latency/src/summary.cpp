/*
 * Reduces the per-query timestamps of a finished run to percentiles, means and a histogram, then
 * decides whether the run counts and whether it met its bound. summarise copies the inputs into
 * the Summary, fills the figures through spread_of and ends with judge, which reads nothing but
 * the Summary. The spreads share one scratch buffer, each overwriting the last, so the order of
 * the calls matters.
 */
#include "summary.hpp"

#include <algorithm>
#include <span>

#include "percentile.hpp"
#include "report_text.hpp"
#include "rules.hpp"

namespace zarn::latency {
namespace {

// Writes figure(0) to figure(count - 1) into the scratch, sorts them there and leaves them sorted
// for the caller. The scratch must hold at least `count` values. With no queries the spread is all
// zeros, which also keeps back() off an empty span.
template <typename Figure>
Spread spread_of(Records& records, Rules rules, std::uint64_t count, Figure figure) {
  if (count == 0) return {};
  std::int64_t* values = records.scratch.data();
  for (std::uint64_t i = 0; i < count; ++i) values[i] = figure(i);
  std::sort(values, values + count);
  const std::span<const std::int64_t> sorted(values, count);
  auto at = [&](double p) { return percentile_under(rules, sorted, p); };
  return {at(50), at(90), at(95), at(99), at(99.9), sorted.back()};
}

// The cast drops any fraction of a nanosecond before formatting.
std::string us_text(double nanoseconds) { return three_figures_us(static_cast<std::int64_t>(nanoseconds)); }

std::string count_text(std::uint64_t count) { return grouped(count); }

}  // namespace

bool Summary::has(Flaw flaw) const {
  return std::any_of(reasons.begin(), reasons.end(), [&](const Reason& r) { return r.flaw == flaw; });
}

std::string_view verdict_name(Verdict verdict) {
  switch (verdict) {
    case Verdict::Pass:
      return "PASS";
    case Verdict::Fail:
      return "FAIL";
    case Verdict::Invalid:
      return "INVALID";
    case Verdict::None:
      break;
  }
  return "none";
}

Summary summarise(Records& records, const RunOutcome& outcome, const SummaryInputs& inputs) {
  Summary summary;
  summary.scenario = inputs.scenario;
  summary.rules = inputs.rules;
  summary.flaws = {outcome.interrupted, outcome.overloaded, inputs.records_full};
  summary.queue_limit = inputs.queue_limit;
  summary.records = records.capacity();
  summary.min_duration_ns = inputs.min_duration_ns;
  summary.min_queries = inputs.min_queries;
  summary.queries = outcome.completed;
  summary.duration_ns = outcome.elapsed_ns;
  summary.offered_qps = inputs.offered_qps;
  summary.percentile = inputs.percentile;
  summary.bound_us = inputs.bound_us;
  summary.queries_needed = queries_needed(inputs.rules, inputs.scenario, inputs.percentile);
  const std::uint64_t n = outcome.completed;
  const Rules rules = inputs.rules;
  // A run without elapsed time keeps the rate at 0 instead of dividing by zero. 500 queries in
  // 250,000,000 ns give 2000 per second.
  if (outcome.elapsed_ns > 0)
    summary.achieved_qps = static_cast<double>(n) * 1e9 / static_cast<double>(outcome.elapsed_ns);

  // For one query, lag, wait and service add up to its latency: scheduled at 0, released at 2,
  // started at 5 and done at 9 give 2 + 3 + 4 = 9. Their percentiles need not add up, as each
  // spread is sorted on its own.
  summary.queue_wait =
      spread_of(records, rules, n, [&](std::uint64_t i) { return records.started[i] - records.released[i]; });
  summary.service = spread_of(records, rules, n, [&](std::uint64_t i) { return records.done[i] - records.started[i]; });
  summary.issuer_lag =
      spread_of(records, rules, n, [&](std::uint64_t i) { return records.released[i] - records.scheduled[i]; });
  const Spread batch = spread_of(records, rules, n, [&](std::uint64_t i) { return std::int64_t{records.batch[i]}; });
  summary.batch_p99 = batch.p99;
  // The mean is taken over queries, not over model calls: four queries that record 4 and one that
  // records 1 give 17 / 5 = 3.4.
  double batch_sum = 0.0;
  for (std::uint64_t i = 0; i < n; ++i) batch_sum += records.batch[i];
  if (n > 0) summary.batch_mean = batch_sum / static_cast<double>(n);
  // Latency last, so that the scratch holds its sorted values below.
  summary.latency =
      spread_of(records, rules, n, [&](std::uint64_t i) { return records.done[i] - records.scheduled[i]; });
  if (n > 0) {
    // Cut to `n`, since a run may complete fewer queries than the records have room for.
    const std::span<const std::int64_t> sorted(records.scratch.data(), n);
    summary.at_percentile = percentile_under(rules, sorted, inputs.percentile);
    summary.estimate = estimate_under(rules, sorted, inputs.percentile);
    for (std::int64_t value : sorted) ++summary.histogram[bucket_of(value)];
  }
  // Must come after every figure above is set, because the verdict is drawn from them.
  judge(summary);
  return summary;
}

void judge(Summary& s) {
  // Starting from an empty list lets the same summary be judged again without doubling its
  // reasons.
  s.reasons.clear();
  auto invalid = [&](Flaw flaw, std::string text) { s.reasons.push_back({flaw, std::move(text)}); };
  if (s.flaws.interrupted) invalid(Flaw::Interrupted, "interrupted before the end");
  if (s.queries == 0) invalid(Flaw::NoQueries, "no query was measured");
  if (s.flaws.overloaded) {
    invalid(Flaw::Overloaded, "the queue grew beyond " + std::to_string(s.queue_limit) +
                                  " queries: the offered rate is beyond what the servers take");
  }
  if (s.flaws.records_full) {
    invalid(Flaw::RecordsFull, "the records of " + count_text(s.records) +
                                   " queries filled before the duration ended: the figures cover less time than asked");
  }
  if (s.min_duration_ns && s.duration_ns < *s.min_duration_ns) {
    invalid(Flaw::ShortOfDuration, "ran " + decimal_text(static_cast<double>(s.duration_ns) / 1e9) +
                                       " s, short of --min-duration-s " +
                                       decimal_text(static_cast<double>(*s.min_duration_ns) / 1e9));
  }
  if (s.min_queries && s.queries < *s.min_queries) {
    invalid(Flaw::ShortOfQueries,
            count_text(s.queries) + " queries, short of --min-queries " + count_text(*s.min_queries));
  }
  // Applies only with a bound, as only then is a verdict drawn from the estimate. A run of zero
  // queries is left to the NoQueries reason above.
  if (s.bound_us && s.queries > 0 && s.queries < s.queries_needed) {
    invalid(Flaw::TooFewQueries, "too few queries for an estimate: " + std::to_string(s.queries) + " of the " +
                                     std::to_string(s.queries_needed) + " needed");
  }
  if (s.scenario == Scenario::Server && s.queries > 0) {
    // Measured against the bound, or without one against the run's own
    // percentile: an issuer late by a tenth of it measured other arrivals.
    const double reference_ns = s.bound_us ? *s.bound_us * 1000.0 : static_cast<double>(s.at_percentile);
    // With a bound of 50,000 µs the reference is 50,000,000 ns, so a p99 lag above 5,000,000 ns
    // invalidates the run.
    if (static_cast<double>(s.issuer_lag.p99) > LAG_SHARE * reference_ns) {
      const std::string of = s.bound_us ? "the bound" : "the run's p" + decimal_text(s.percentile);
      invalid(Flaw::IssuerLag, "issuer lag p99 " + three_figures_us(s.issuer_lag.p99) + " µs beyond " +
                                   std::to_string(static_cast<int>(LAG_SHARE * 100)) + " % of " + of + " (" +
                                   us_text(LAG_SHARE * reference_ns) + " µs)");
    }
  }
  // Any reason outranks the latencies, so an invalid run is never reported as PASS or FAIL. Past
  // this point at least one query was measured.
  if (!s.reasons.empty()) {
    s.verdict = Verdict::Invalid;
  } else if (!s.bound_us) {
    s.verdict = Verdict::None;
  } else {
    const double bound_ns = *s.bound_us * 1000.0;
    // Both the measured percentile and the estimate must stay within the bound, and a missing
    // estimate counts as over; that test must precede the dereference. With a bound of 1000 µs, a
    // percentile of 950,000 ns and an estimate of 1,020,000 ns still fail.
    const bool over = static_cast<double>(s.at_percentile) > bound_ns || !s.estimate ||
                      static_cast<double>(s.estimate->value) > bound_ns;
    s.verdict = over ? Verdict::Fail : Verdict::Pass;
  }
}

}  // namespace zarn::latency
