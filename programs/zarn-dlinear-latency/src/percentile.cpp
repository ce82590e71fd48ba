#include "percentile.hpp"

#include <cmath>
#include <cstdio>

#include "base/fatal.hpp"

namespace zarn::latency {

std::uint64_t nearest_rank(double p, std::uint64_t count) {
  if (!(p > 0.0 && p <= 100.0) || count == 0) fatal("percentile or count out of range");
  // p in thousandths of a percent: the option takes at most three decimals.
  const auto milli = static_cast<std::uint64_t>(std::llround(p * 1000.0));
  // ceil(milli * count / 100000) without overflow: count = q * 100000 + r.
  constexpr std::uint64_t WHOLE = 100'000;
  const std::uint64_t rank = milli * (count / WHOLE) + (milli * (count % WHOLE) + WHOLE - 1) / WHOLE;
  return rank == 0 ? 1 : rank;
}

std::int64_t percentile_of_sorted(std::span<const std::int64_t> sorted, double p) {
  return sorted[nearest_rank(p, sorted.size()) - 1];
}

std::string three_figures_us(std::int64_t nanoseconds) {
  if (nanoseconds <= 0) return "0";
  const double us = static_cast<double>(nanoseconds) / 1000.0;
  int magnitude = static_cast<int>(std::floor(std::log10(us)));
  const double unit = std::pow(10.0, magnitude - 2);
  double rounded = std::round(us / unit) * unit;
  // Rounding can carry into the next decade (999.6 -> 1000).
  if (rounded >= std::pow(10.0, magnitude + 1)) ++magnitude;
  const int decimals = magnitude >= 2 ? 0 : 2 - magnitude;
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, rounded);
  return text;
}

}  // namespace zarn::latency
