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

// The probe run on `threads` threads at once, each for `windows` windows'
// worth timed as one mean on its own clock: windows per second a core while
// that many cores are at work, the mean over the threads (the main job's
// probe after a run on that many threads, so that probe and run see the same
// clocks and neighbours).
double concurrent_mix_windows_per_second(int bits, const WindowMix& mix, long windows, unsigned threads);

// A mix's probe timed the way a kernel is: slices of `windows` windows' worth,
// each on the wall clock, run between the kernel's own timed runs, so that the
// probe and the kernel are both means over the same stretch of the machine's
// time. (A best-of-many ceiling set against a mean reads low on a busy host.)
// The caller makes sure the processor runs vectors of that width.
class InterleavedProbe {
 public:
  InterleavedProbe(int bits, const WindowMix& mix, long windows) : bits_(bits), mix_(mix), windows_(windows) {}
  // One timed slice.
  void run_slice();
  // Windows per second over every slice so far (0 before the first).
  double windows_per_second() const;

 private:
  int bits_;
  WindowMix mix_;
  long windows_;
  long slices_ = 0;
  double seconds_ = 0.0;
};

}  // namespace zarn::bench
