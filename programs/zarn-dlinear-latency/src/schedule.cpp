/*
 * Turns a rate, a seed and a rule set into arrival times in nanoseconds. Gaps draws the intervals
 * and make_schedule adds them up; schedule_capacity gives a buffer size to use beforehand, and
 * first_arrival_ns runs make_schedule over a single slot.
 */
#include "schedule.hpp"

#include <cmath>
#include <random>

namespace zarn::latency {
namespace {

// The gaps of one schedule, in nanoseconds.
class Gaps {
 public:
  Gaps(double qps, std::uint64_t seed, Rules rules)
      : rules_(rules),
        mean_gap_ns_(1e9 / qps),
        own_(seed),
        loadgen_(static_cast<std::mt19937::result_type>(seed)),
        exponential_(qps / 1e9) {}

  double next() {
    if (rules_ == Rules::LoadGen) return exponential_(loadgen_);
    // u in [0, 1) from the top 53 bits; 1 - u in (0, 1] keeps the log finite.
    const double u = static_cast<double>(own_() >> 11) * 0x1.0p-53;
    // With u = 0.5 at 1000 per second the gap is 0.693147 times 1,000,000, about 693,147 ns.
    return -std::log1p(-u) * mean_gap_ns_;
  }

 private:
  Rules rules_;
  double mean_gap_ns_;
  std::mt19937_64 own_;
  std::mt19937 loadgen_;
  std::exponential_distribution<double> exponential_;
};

}  // namespace

std::uint64_t schedule_capacity(double qps, std::int64_t duration_ns, std::uint64_t cap, std::uint64_t floor) {
  const double mean = qps * static_cast<double>(duration_ns) / 1e9;
  const double most = std::max(mean + 8.0 * std::sqrt(mean) + 16.0, static_cast<double>(floor) + 1.0);
  // Negated so that a NaN or infinite estimate also yields `cap` and never reaches the cast below.
  // At 1000 per second over 0.3 s the estimate is 300 + 138.6 + 16, which gives 454.
  if (!(most < static_cast<double>(cap))) return cap;
  return static_cast<std::uint64_t>(most);
}

std::uint64_t make_schedule(std::span<std::int64_t> arrivals, double qps, std::int64_t duration_ns, std::uint64_t seed,
                            Rules rules, std::uint64_t min_count) {
  Gaps gaps(qps, seed, rules);
  const bool loadgen = rules == Rules::LoadGen;
  double time = 0.0;
  std::uint64_t count = 0;
  while (count < arrivals.size()) {
    if (!loadgen || count > 0) time += gaps.next();
    // Only the stored copy is rounded; `time` stays a double, so rounding errors do not add up
    // over the gaps.
    const auto at = static_cast<std::int64_t>(std::llround(time));
    if (!loadgen && at >= duration_ns) break;
    arrivals[count++] = at;
    if (loadgen && at >= duration_ns && count >= min_count) break;
  }
  return count;
}

std::int64_t first_arrival_ns(double qps, std::uint64_t seed, Rules rules) {
  std::int64_t first = 0;
  make_schedule(std::span<std::int64_t>(&first, 1), qps, INT64_MAX, seed, rules);
  return first;
}

}  // namespace zarn::latency
