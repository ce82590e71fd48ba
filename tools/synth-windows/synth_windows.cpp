/*
 * A single seeded generator first draws the parameters of each channel and then the noise for one
 * continuous series, so the order of draws determines the output. The series is held in memory as
 * rows of channels, and the windows are copied out of it at the end.
 */
#include "synth_windows.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

namespace zarn::synth {
namespace {

// splitmix64: a fixed, fully specified generator, so the files do not depend
// on the standard library's distributions.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // [0, 1)
  double normal() {                                                           // Box-Muller, one value per call
    // Flips [0, 1) to (0, 1], so the logarithm never sees zero.
    const double u = 1.0 - uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * uniform());
  }

 private:
  std::uint64_t state_;
};

struct Channel {
  double amplitude[3];
  double period[3];
  double phase[3];
  double ar;     // AR(1) coefficient of the noise
  double noise;  // innovation standard deviation
  double level;  // offset of the channel
};

}  // namespace

void synth_windows(std::size_t n, float* out) { synth_windows(n, dlinear::SEQ_LEN, dlinear::CHANNELS, out); }

void synth_windows(std::size_t n, std::size_t seq_len, std::size_t channel_count, float* out) {
  if (n == 0 || seq_len == 0 || channel_count == 0) return;
  Random random(0x7a61726e646c696eu);
  std::vector<Channel> channels(channel_count);
  for (Channel& c : channels) {
    // Daily and weekly cycles of hourly data, and one slow swing.
    const double periods[3] = {24.0, 168.0, 2000.0 + 3000.0 * random.uniform()};
    for (int k = 0; k < 3; ++k) {
      c.amplitude[k] = 0.2 + 0.8 * random.uniform();
      // Stretches each period by up to 5% either way, so channels differ: 24 becomes 22.8 to 25.2.
      c.period[k] = periods[k] * (0.95 + 0.1 * random.uniform());
      c.phase[k] = 6.283185307179586 * random.uniform();
    }
    // Stays below 1, so the noise decays towards zero instead of growing without bound.
    c.ar = 0.6 + 0.35 * random.uniform();
    c.noise = 0.1 + 0.3 * random.uniform();
    c.level = random.normal() * 0.5;
  }
  // Consecutive windows share all but one step: 2 windows of 336 steps need 337, not 672.
  const std::size_t steps = n + seq_len - 1;
  const std::size_t window = seq_len * channel_count;
  std::vector<float> series(steps * channel_count);
  std::vector<double> state(channel_count);
  // Time must stay the outer loop: a larger n then only appends draws, leaving earlier steps
  // unchanged.
  for (std::size_t s = 0; s < steps; ++s) {
    for (std::size_t ch = 0; ch < channel_count; ++ch) {
      const Channel& c = channels[ch];
      state[ch] = c.ar * state[ch] + c.noise * random.normal();
      double v = c.level + state[ch];
      for (int k = 0; k < 3; ++k) {
        v += c.amplitude[k] * std::sin(6.283185307179586 * static_cast<double>(s) / c.period[k] + c.phase[k]);
      }
      series[s * channel_count + ch] = static_cast<float>(v);
    }
  }
  // Window i starts at row i; with 336 x 7, window 1 reads from float 7 and writes from float
  // 2352.
  for (std::size_t i = 0; i < n; ++i) {
    const float* from = series.data() + i * channel_count;
    for (std::size_t j = 0; j < window; ++j) out[i * window + j] = from[j];
  }
}

}  // namespace zarn::synth
