#include "summary.hpp"

#include <algorithm>
#include <span>

#include "percentile.hpp"

namespace zarn::latency {
namespace {

template <typename Figure>
Spread spread_of(Records& records, std::uint64_t count, Figure figure) {
  if (count == 0) return {};
  std::int64_t* values = records.scratch.data();
  for (std::uint64_t i = 0; i < count; ++i) values[i] = figure(i);
  std::sort(values, values + count);
  const std::span<const std::int64_t> sorted(values, count);
  return {percentile_of_sorted(sorted, 50), percentile_of_sorted(sorted, 90),   percentile_of_sorted(sorted, 95),
          percentile_of_sorted(sorted, 99), percentile_of_sorted(sorted, 99.9), sorted.back()};
}

std::string us_text(double nanoseconds) { return three_figures_us(static_cast<std::int64_t>(nanoseconds)); }

}  // namespace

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
  summary.server = inputs.server;
  summary.partial = outcome.interrupted;
  summary.queries = outcome.completed;
  summary.duration_ns = outcome.elapsed_ns;
  summary.offered_qps = inputs.offered_qps;
  summary.percentile = inputs.percentile;
  summary.bound_us = inputs.bound_us;
  summary.queries_needed = min_queries(inputs.percentile, 0);
  const std::uint64_t n = outcome.completed;
  if (outcome.elapsed_ns > 0)
    summary.achieved_qps = static_cast<double>(n) * 1e9 / static_cast<double>(outcome.elapsed_ns);

  summary.queue_wait = spread_of(records, n, [&](std::uint64_t i) { return records.started[i] - records.released[i]; });
  summary.service = spread_of(records, n, [&](std::uint64_t i) { return records.done[i] - records.started[i]; });
  summary.issuer_lag =
      spread_of(records, n, [&](std::uint64_t i) { return records.released[i] - records.scheduled[i]; });
  const Spread batch = spread_of(records, n, [&](std::uint64_t i) { return std::int64_t{records.batch[i]}; });
  summary.batch_p99 = batch.p99;
  double batch_sum = 0.0;
  for (std::uint64_t i = 0; i < n; ++i) batch_sum += records.batch[i];
  if (n > 0) summary.batch_mean = batch_sum / static_cast<double>(n);
  // Latency last, so that the scratch holds its sorted values below.
  summary.latency = spread_of(records, n, [&](std::uint64_t i) { return records.done[i] - records.scheduled[i]; });
  if (n > 0) {
    const std::span<const std::int64_t> sorted(records.scratch.data(), n);
    summary.at_percentile = percentile_of_sorted(sorted, inputs.percentile);
    summary.estimate = estimate_of_sorted(sorted, inputs.percentile);
    for (std::int64_t value : sorted) ++summary.histogram[bucket_of(value)];
  }
  judge(summary, outcome.overloaded, inputs.queue_limit);
  return summary;
}

void judge(Summary& summary, bool overloaded, std::uint64_t queue_limit) {
  summary.reasons.clear();
  if (!summary.bound_us) {
    summary.verdict = Verdict::None;
    return;
  }
  const double bound_ns = *summary.bound_us * 1000.0;
  if (overloaded) {
    summary.reasons.push_back("the queue grew beyond " + std::to_string(queue_limit) +
                              " queries: the offered rate is beyond what the servers take");
  }
  if (summary.queries < summary.queries_needed) {
    summary.reasons.push_back("too few queries for an estimate: " + std::to_string(summary.queries) + " of the " +
                              std::to_string(summary.queries_needed) + " needed");
  }
  if (summary.server && static_cast<double>(summary.issuer_lag.p99) > LAG_SHARE * bound_ns) {
    summary.reasons.push_back("issuer lag p99 " + three_figures_us(summary.issuer_lag.p99) + " µs beyond " +
                              std::to_string(static_cast<int>(LAG_SHARE * 100)) + " % of the bound (" +
                              us_text(LAG_SHARE * bound_ns) + " µs)");
  }
  if (!summary.reasons.empty()) {
    summary.verdict = Verdict::Invalid;
  } else if (static_cast<double>(summary.at_percentile) > bound_ns ||
             static_cast<double>(summary.estimate->value) > bound_ns) {
    summary.verdict = Verdict::Fail;
  } else {
    summary.verdict = Verdict::Pass;
  }
}

}  // namespace zarn::latency
