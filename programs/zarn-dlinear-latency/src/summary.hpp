#pragma once
// A run's figures, computed once its clock has stopped, and its verdict.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "early_stopping.hpp"
#include "engine.hpp"
#include "histogram.hpp"
#include "records.hpp"

namespace zarn::latency {

// An issuer that lags more than this share of the bound at p99 makes the
// run INVALID: the arrivals it measured were not the ones offered.
inline constexpr double LAG_SHARE = 0.10;

enum class Verdict { None, Pass, Fail, Invalid };

struct Spread {
  std::int64_t p50 = 0, p90 = 0, p95 = 0, p99 = 0, p999 = 0, max = 0;
};

struct Summary {
  bool server = false;
  bool partial = false;
  std::uint64_t queries = 0;
  std::int64_t duration_ns = 0;
  std::optional<double> offered_qps;
  double achieved_qps = 0.0;
  Spread latency, queue_wait, service, issuer_lag;
  double batch_mean = 0.0;
  std::int64_t batch_p99 = 0;
  double percentile = 99.0;
  std::int64_t at_percentile = 0;  // the exact chosen percentile
  std::optional<Estimate> estimate;
  std::uint64_t queries_needed = 0;  // min_queries(percentile, 0)
  std::optional<double> bound_us;
  Verdict verdict = Verdict::None;
  std::vector<std::string> reasons;
  std::array<std::uint64_t, BUCKETS> histogram{};
};

struct SummaryInputs {
  bool server = false;
  double percentile = 99.0;
  std::optional<double> bound_us;
  std::optional<double> offered_qps;
  std::uint64_t queue_limit = 0;
};

// Sorts copies of the records' figures in `records.scratch`.
Summary summarise(Records& records, const RunOutcome& outcome, const SummaryInputs& inputs);

// PASS, FAIL or INVALID with its reasons, from the summary's figures.
void judge(Summary& summary, bool overloaded, std::uint64_t queue_limit);

std::string_view verdict_name(Verdict verdict);

}  // namespace zarn::latency
