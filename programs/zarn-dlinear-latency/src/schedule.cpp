#include "schedule.hpp"

#include <cmath>
#include <random>

namespace zarn::latency {

std::uint64_t schedule_capacity(double qps, std::int64_t duration_ns, std::uint64_t cap) {
  const double mean = qps * static_cast<double>(duration_ns) / 1e9;
  const double most = mean + 8.0 * std::sqrt(mean) + 16.0;
  if (!(most < static_cast<double>(cap))) return cap;
  return static_cast<std::uint64_t>(most);
}

std::uint64_t make_schedule(std::span<std::int64_t> arrivals, double qps, std::int64_t duration_ns,
                            std::uint64_t seed) {
  std::mt19937_64 generator(seed);
  const double mean_gap_ns = 1e9 / qps;
  double time = 0.0;
  std::uint64_t count = 0;
  while (count < arrivals.size()) {
    // u in [0, 1) from the top 53 bits; 1 - u in (0, 1] keeps the log finite.
    const double u = static_cast<double>(generator() >> 11) * 0x1.0p-53;
    time += -std::log1p(-u) * mean_gap_ns;
    const auto at = static_cast<std::int64_t>(std::llround(time));
    if (at >= duration_ns) break;
    arrivals[count++] = at;
  }
  return count;
}

}  // namespace zarn::latency
