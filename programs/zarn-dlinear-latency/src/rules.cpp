/*
 * Picks percentiles, estimates and query counts under either rule set; the Own rules pass straight
 * to the shared functions, and LoadGen adjusts index, rank or count.
 */
#include "rules.hpp"

#include <cmath>

#include "base/fatal.hpp"
#include "percentile.hpp"

namespace zarn::latency {

std::uint64_t percentile_index(Rules rules, double p, std::uint64_t count) {
  if (rules == Rules::Own) return nearest_rank(p, count) - 1;
  if (!(p > 0.0 && p <= 100.0) || count == 0) fatal("percentile or count out of range");
  // floor(milli * count / 100000) without overflow, as nearest_rank does.
  const auto milli = static_cast<std::uint64_t>(std::llround(p * 1000.0));
  constexpr std::uint64_t WHOLE = 100'000;
  // For p99 of 250,000: 99000 * 2 + 99000 * 50000 / 100000 = 247500.
  const std::uint64_t index = milli * (count / WHOLE) + milli * (count % WHOLE) / WHOLE;
  // At p100 the index equals count, so it is held to the last value.
  return index < count ? index : count - 1;
}

std::int64_t percentile_under(Rules rules, std::span<const std::int64_t> sorted, double p) {
  return sorted[percentile_index(rules, p, sorted.size())];
}

std::optional<Estimate> estimate_under(Rules rules, std::span<const std::int64_t> sorted, double p) {
  std::optional<Estimate> estimate = estimate_of_sorted(sorted, p);
  // With none above, the value is already the largest, and n - 0 would index past the end.
  if (!estimate || rules == Rules::Own || estimate->over == 0) return estimate;
  const std::uint64_t n = sorted.size();
  // With n = 1000 and 4 above, this takes sorted[996], leaving 3 above.
  return Estimate{sorted[n - estimate->over], estimate->over - 1};
}

std::uint64_t queries_needed(Rules rules, Scenario scenario, double p) {
  const bool one_above = rules == Rules::LoadGen && scenario == Scenario::SingleStream;
  return min_queries(p, one_above ? 1 : 0);
}

}  // namespace zarn::latency
