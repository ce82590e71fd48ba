#include "limit_probe.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <tuple>

namespace zarn::bench {
namespace {

// Twelve independent add chains (ymm0-11): each multiply (1.0 x 0.0, both
// operands loop-invariant, so no multiply waits on another) feeds its product
// into the next chain, as the head kernels do; the adds beyond the multiplies
// add +0.0 (ymm14); each division (1.0 / 25.0) writes a register nobody reads.
// Every value stays a normal number or zero, and twelve chains cover the
// 3-cycle add latency on both add ports.
template <int PairRounds, int AddRounds, int SingleAdds, int Divs>
void run_mix(long iterations) {
  alignas(32) static const float one = 1.0f;
  alignas(32) static const float divisor[8] = {25, 25, 25, 25, 25, 25, 25, 25};
#define ZARN_PAIR_ROUND \
  ".irp r,0,1,2,3,4,5,6,7,8,9,10,11\n\tvmulps %%ymm14, %%ymm12, %%ymm15\n\tvaddps %%ymm15, %%ymm\\r, %%ymm\\r\n\t.endr\n\t"
#define ZARN_ADD_ROUND ".irp r,0,1,2,3,4,5,6,7,8,9,10,11\n\tvaddps %%ymm14, %%ymm\\r, %%ymm\\r\n\t.endr\n\t"
  asm volatile(
      "vbroadcastss %[one], %%ymm12\n\t"
      "vmovaps %%ymm12, %%ymm13\n\t"
      "vxorps %%xmm14, %%xmm14, %%xmm14\n\t"
      ".irp r,0,1,2,3,4,5,6,7,8,9,10,11\n\tvmovaps %%ymm12, %%ymm\\r\n\t.endr\n\t"
      ".p2align 5\n"
      "1:\n\t"
      ".rept %c[pair_rounds]\n\t" ZARN_PAIR_ROUND ".endr\n\t"
      ".rept %c[add_rounds]\n\t" ZARN_ADD_ROUND ".endr\n\t"
      ".rept %c[single_adds]\n\tvaddps %%ymm14, %%ymm0, %%ymm0\n\t.endr\n\t"
      ".rept %c[divs]\n\tvdivps %[divisor], %%ymm13, %%ymm15\n\t.endr\n\t"
      "dec %[n]\n\t"
      "jnz 1b\n\t"
      "vzeroupper\n\t"
      : [n] "+r"(iterations)
      : [pair_rounds] "i"(PairRounds), [add_rounds] "i"(AddRounds), [single_adds] "i"(SingleAdds),
        [divs] "i"(Divs), [one] "m"(one), [divisor] "m"(divisor)
      : "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11",
        "xmm12", "xmm13", "xmm14", "xmm15");
#undef ZARN_PAIR_ROUND
#undef ZARN_ADD_ROUND
}

template <int Mul, int Add, int Div>
void run(long iterations) {
  static_assert(Mul % 12 == 0 && Add >= Mul, "each multiply feeds one add; twelve chains per round");
  constexpr int extra_adds = Add - Mul;
  run_mix<Mul / 12, extra_adds / 12, extra_adds % 12, Div>(iterations);
}

using Runner = void (*)(long);

Runner runner_for(const OpMix& mix) {
  if (mix.mul == kForwardMix.mul && mix.add == kForwardMix.add && mix.div == kForwardMix.div) {
    return run<kForwardMix.mul, kForwardMix.add, kForwardMix.div>;
  }
  if (mix.mul == kHeadsMix.mul && mix.add == kHeadsMix.add && mix.div == kHeadsMix.div) {
    return run<kHeadsMix.mul, kHeadsMix.add, kHeadsMix.div>;
  }
  return run<kMovingAverageMix.mul, kMovingAverageMix.add, kMovingAverageMix.div>;
}

double seconds_per_iteration(Runner runner) {
  using Clock = std::chrono::steady_clock;
  long iterations = 1000;
  // Grow the run to about 2 ms, then keep the fastest of many short runs: the
  // ceiling is what the core does when nothing interferes, and a short run
  // has a fair chance to finish between two preemptions on a busy machine.
  for (;;) {
    const auto start = Clock::now();
    runner(iterations);
    if (Clock::now() - start > std::chrono::milliseconds(2)) break;
    iterations *= 2;
  }
  double best = 1e300;
  for (int run = 0; run < 60; ++run) {
    const auto start = Clock::now();
    runner(iterations);
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    best = std::min(best, elapsed.count() / static_cast<double>(iterations));
  }
  return best;
}

}  // namespace

void run_mix_windows(const OpMix& mix, long windows) { runner_for(mix)(windows * kIterationsPerWindow); }

double limit_windows_per_second(const OpMix& mix) {
  // Re-measured when a few seconds old, so that a ratio compares a kernel
  // with the ceiling at about the same clock speed.
  struct Entry {
    std::chrono::steady_clock::time_point when;
    double windows_per_second;
  };
  static std::mutex mutex;
  static std::map<std::tuple<int, int, int>, Entry> cache;
  const std::lock_guard lock(mutex);
  const auto now = std::chrono::steady_clock::now();
  Entry& entry = cache[std::make_tuple(mix.mul, mix.add, mix.div)];
  if (entry.windows_per_second == 0.0 || now - entry.when > std::chrono::seconds(3)) {
    entry.windows_per_second = 1.0 / (seconds_per_iteration(runner_for(mix)) * kIterationsPerWindow);
    entry.when = now;
  }
  return entry.windows_per_second;
}

}  // namespace zarn::bench
