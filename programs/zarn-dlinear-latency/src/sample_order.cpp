#include "sample_order.hpp"

#include <random>
#include <vector>

#include "records.hpp"

namespace zarn::latency {

void make_sample_order(std::span<std::uint32_t> samples, std::uint64_t window_count, Order order, std::uint64_t seed) {
  // A stream of its own: the same seed gives the same arrivals in either order.
  std::mt19937_64 generator(seed ^ 0x5A5A'0F0F'A5A5'F0F0ull);
  std::uniform_int_distribution<std::uint64_t> any(0, window_count - 1);
  std::vector<bool> used(window_count, false);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::uint64_t window = order == Order::File ? i % window_count : any(generator);
    samples[i] = static_cast<std::uint32_t>(window);
    if (!used[window]) {
      used[window] = true;
      samples[i] |= FIRST_USE;
    }
  }
}

}  // namespace zarn::latency
