#include "limit_probe.hpp"

#include "mix_probe.hpp"

namespace zarn::bench {

bool has_probe(int bits) { return bits == 128 || bits == 256 || bits == 512; }

// FORWARD_MIX is per 1/294 of a window at 8 lanes: twice the operations at 4
// lanes, half at 16.
WindowMix forward_window_mix(int bits) {
  const double iterations = static_cast<double>(ITERATIONS_PER_WINDOW_256) * 256.0 / bits;
  return {FORWARD_MIX.mul * iterations, FORWARD_MIX.add * iterations, FORWARD_MIX.div * iterations};
}

void run_mix_windows(int bits, long windows) { run_mix(bits, forward_window_mix(bits), windows); }

}  // namespace zarn::bench
