#include "early_stopping.hpp"

#include <cmath>

#include "base/fatal.hpp"

namespace zarn::latency {
namespace {

constexpr double SIGNIFICANCE = 1.0 - CONFIDENCE;

double log_choose(std::uint64_t n, std::uint64_t k) {
  const auto nd = static_cast<double>(n);
  const auto kd = static_cast<double>(k);
  return std::lgamma(nd + 1.0) - std::lgamma(kd + 1.0) - std::lgamma(nd - kd + 1.0);
}

bool supported(std::uint64_t h, std::uint64_t n, double p) {
  return binomial_cdf(h, n, 1.0 - p / 100.0) <= SIGNIFICANCE;
}

}  // namespace

double binomial_cdf(std::uint64_t h, std::uint64_t n, double q) {
  if (h >= n) return 1.0;
  double sum = 0.0;
  const double lq = std::log(q);
  const double lr = std::log1p(-q);
  for (std::uint64_t k = 0; k <= h; ++k) {
    sum += std::exp(log_choose(n, k) + static_cast<double>(k) * lq + static_cast<double>(n - k) * lr);
  }
  return sum;
}

std::uint64_t min_queries(double p, std::uint64_t h) {
  if (!(p > 0.0 && p < 100.0)) fatal("percentile out of range");
  // The cdf falls as n grows: double past the answer, then bisect.
  std::uint64_t high = h + 1;
  while (!supported(h, high, p)) high *= 2;
  std::uint64_t low = high / 2;
  while (low + 1 < high) {
    const std::uint64_t middle = low + (high - low) / 2;
    (supported(h, middle, p) ? high : low) = middle;
  }
  return high;
}

std::optional<Estimate> estimate_of_sorted(std::span<const std::int64_t> sorted, double p) {
  const std::uint64_t n = sorted.size();
  if (n == 0 || !supported(0, n, p)) return std::nullopt;
  // The largest h the claim still holds for; the cdf grows with h.
  std::uint64_t low = 0;
  std::uint64_t high = n;  // never supported: h = n gives probability 1
  while (low + 1 < high) {
    const std::uint64_t middle = low + (high - low) / 2;
    (supported(middle, n, p) ? low : high) = middle;
  }
  return Estimate{sorted[n - 1 - low], low};
}

}  // namespace zarn::latency
