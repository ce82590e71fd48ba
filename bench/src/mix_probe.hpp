#pragma once
// The limit probe for any operation mix: what this machine's core does at
// best with a model's multiplies, additions and divisions (a configuration's
// own mix, per window), in the probe's form (limit_probe.hpp): independent
// add chains each fed by a multiply, the extra additions, then the divisions.

namespace zarn::bench {

// Vector operations of one window at the probe's width.
struct WindowMix {
  double mul;
  double add;  // at least mul: every product is added
  double div;
};

// Windows per second of one core running `mix` on `bits`-bit vectors (128,
// 256, 512; best of many short timed runs), measured on every call.
double mix_limit_windows_per_second(int bits, const WindowMix& mix);

// Runs the probe for `windows` windows' worth of `mix`.
void run_mix(int bits, const WindowMix& mix, long windows);

}  // namespace zarn::bench
