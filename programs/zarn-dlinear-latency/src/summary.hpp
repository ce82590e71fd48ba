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
#include "latency_options.hpp"
#include "records.hpp"

namespace zarn::latency {

// An issuer that lags more than this share of the bound (without a bound: of
// the measured percentile) at p99 makes the run INVALID: the arrivals it
// measured were not the ones offered.
inline constexpr double LAG_SHARE = 0.10;

enum class Verdict { None, Pass, Fail, Invalid };

// Why a run is INVALID, whatever its latencies.
enum class Flaw {
  Interrupted,
  NoQueries,
  Overloaded,
  RecordsFull,
  ShortOfDuration,
  ShortOfQueries,
  TooFewQueries,
  IssuerLag,
};

struct Reason {
  Flaw flaw;
  std::string text;
  bool operator==(const Reason&) const = default;
};

struct Spread {
  std::int64_t p50 = 0, p90 = 0, p95 = 0, p99 = 0, p999 = 0, max = 0;
};

// What the run itself says went wrong, besides its figures.
struct RunFlaws {
  bool interrupted = false;
  bool overloaded = false;
  bool records_full = false;  // the records ran out before the duration did
};

struct Summary {
  Scenario scenario = Scenario::Server;
  Rules rules = Rules::Own;
  RunFlaws flaws;
  std::uint64_t queue_limit = 0;
  std::uint64_t records = 0;  // records held, for the reason when they filled
  // LoadGen's floors: the duration and query count a run must reach.
  std::optional<std::int64_t> min_duration_ns;
  std::optional<std::uint64_t> min_queries;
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
  std::uint64_t queries_needed = 0;
  std::optional<double> bound_us;
  Verdict verdict = Verdict::None;
  std::vector<Reason> reasons;
  std::array<std::uint64_t, BUCKETS> histogram{};

  bool partial() const { return flaws.interrupted; }
  bool has(Flaw flaw) const;
};

struct SummaryInputs {
  Scenario scenario = Scenario::Server;
  Rules rules = Rules::Own;
  double percentile = 99.0;
  std::optional<double> bound_us;
  std::optional<double> offered_qps;
  std::uint64_t queue_limit = 0;
  bool records_full = false;
  std::optional<std::int64_t> min_duration_ns;
  std::optional<std::uint64_t> min_queries;
};

// Sorts copies of the records' figures in `records.scratch`.
Summary summarise(Records& records, const RunOutcome& outcome, const SummaryInputs& inputs);

// PASS, FAIL or INVALID with its reasons from the summary's figures and
// flaws; a run without a bound is INVALID or none.
void judge(Summary& summary);

std::string_view verdict_name(Verdict verdict);

}  // namespace zarn::latency
