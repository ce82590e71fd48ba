/*
 * Measures how many windows' worth of a given mix of vector multiplies, additions and divisions a
 * core gets through per second. plan_of turns a mix per window into rounds per loop iteration,
 * iterations per window and a pointer to one of the assembly loops. That plan is either timed in
 * many short runs, of which the fastest counts, or run once for a set number of windows;
 * InterleavedProbe times the second form, and the threaded measurement gives each thread a probe
 * of its own. Nothing here checks that the processor has the chosen vector width, so the caller
 * must.
 */
#include "mix_probe.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>
#include <vector>

namespace zarn::bench {
namespace {

// One probe iteration: `pairs` rounds of twelve multiply-add pairs (twelve
// chains, as the head kernels run them), `adds` rounds of twelve additions,
// Singles more on chains 0 .. Singles - 1, and `divs` divisions nobody reads.
// Loop counters are registers, so one text serves every mix; the single
// additions are its one compile-time count. The skeleton takes each width's
// set-up and operations: VEX three-operand forms on ymm or zmm registers, or
// SSE's two-operand forms on xmm (a product needs a copy of its first factor,
// a division one of its dividend), as the 128-bit kernels run.
#define ZARN_MIX_SKELETON(SETUP, PAIR, ADD, SINGLE, DIV, END)         \
  SETUP                                                               \
  ".p2align 5\n"                                                      \
  "1:\n\t"                                                            \
  "mov %[pairs], %[i]\n\t"                                            \
  "test %[i], %[i]\n\t"                                               \
  "jz 3f\n"                                                           \
  "2:\n\t"                                                            \
  ".irp r,0,1,2,3,4,5,6,7,8,9,10,11\n\t" PAIR                         \
  ".endr\n\t"                                                         \
  "dec %[i]\n\t"                                                      \
  "jnz 2b\n"                                                          \
  "3:\n\t"                                                            \
  "mov %[adds], %[i]\n\t"                                             \
  "test %[i], %[i]\n\t"                                               \
  "jz 5f\n"                                                           \
  "4:\n\t"                                                            \
  ".irp r,0,1,2,3,4,5,6,7,8,9,10,11\n\t" ADD                          \
  ".endr\n\t"                                                         \
  "dec %[i]\n\t"                                                      \
  "jnz 4b\n"                                                          \
  "5:\n\t"                                                            \
  ".irp r,0,1,2,3,4,5,6,7,8,9,10\n\t.if \\r < %c[singles]\n\t" SINGLE \
  ".endif\n\t.endr\n\t"                                               \
  "mov %[divs], %[i]\n\t"                                             \
  "test %[i], %[i]\n\t"                                               \
  "jz 7f\n"                                                           \
  "6:\n\t" DIV                                                        \
  "dec %[i]\n\t"                                                      \
  "jnz 6b\n"                                                          \
  "7:\n\t"                                                            \
  "dec %[n]\n\t"                                                      \
  "jnz 1b\n\t" END

// R is the register prefix, "ymm" or "zmm". Register 12 holds ones, 13 a copy of them as the
// dividend, 14 zeros, and 0 to 11 are the chains, starting at one. Each product is 1 x 0 = 0 and
// each extra addition adds 0, so the chains stay at exactly 1.0 however long the loop runs and
// never reach denormals or infinity, which could change the timing. Register 15 takes products and
// quotients alike; every pair rewrites it before reading it. The closing vzeroupper spares later
// SSE code the cost of dirty upper halves.
#define ZARN_MIX_LOOP(R)                                                                                            \
  ZARN_MIX_SKELETON("vbroadcastss %[one], %%" R                                                                     \
                    "12\n\t"                                                                                        \
                    "vmovaps %%" R "12, %%" R                                                                       \
                    "13\n\t"                                                                                        \
                    "vxorps %%" R "14, %%" R "14, %%" R                                                             \
                    "14\n\t"                                                                                        \
                    ".irp r,0,1,2,3,4,5,6,7,8,9,10,11\n\tvmovaps %%" R "12, %%" R "\\r\n\t.endr\n\t",               \
                    "vmulps %%" R "14, %%" R "12, %%" R "15\n\tvaddps %%" R "15, %%" R "\\r, %%" R "\\r\n\t",       \
                    "vaddps %%" R "14, %%" R "\\r, %%" R "\\r\n\t", "vaddps %%" R "14, %%" R "\\r, %%" R "\\r\n\t", \
                    "vdivps %[divisor], %%" R "13, %%" R "15\n\t", "vzeroupper\n\t")

// Register roles are the same as in the VEX loop. movss fills only the lowest lane, so shufps
// copies it to all four. mulps and divps overwrite their first factor, hence the copies into
// xmm15, which keep the ones in xmm12 and xmm13 intact.
#define ZARN_MIX_LOOP_SSE                                                                 \
  ZARN_MIX_SKELETON(                                                                      \
      "movss %[one], %%xmm12\n\t"                                                         \
      "shufps $0, %%xmm12, %%xmm12\n\t"                                                   \
      "movaps %%xmm12, %%xmm13\n\t"                                                       \
      "xorps %%xmm14, %%xmm14\n\t"                                                        \
      ".irp r,0,1,2,3,4,5,6,7,8,9,10,11\n\tmovaps %%xmm12, %%xmm\\r\n\t.endr\n\t",        \
      "movaps %%xmm12, %%xmm15\n\tmulps %%xmm14, %%xmm15\n\taddps %%xmm15, %%xmm\\r\n\t", \
      "addps %%xmm14, %%xmm\\r\n\t", "addps %%xmm14, %%xmm\\r\n\t",                       \
      "movaps %%xmm13, %%xmm15\n\tdivps %[divisor], %%xmm15\n\t", "")

alignas(64) const float ONE = 1.0f;
// Sixteen floats fill a whole zmm load; narrower loops read only the front. The alignment is
// required by the SSE loop, as divps faults on a memory operand that is not 16-byte aligned.
alignas(64) const float DIVISOR[16] = {25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25};

// What one iteration holds: pairs and adds count rounds of twelve, divs single divisions. Zero is
// allowed for each, because the skeleton tests a count before entering its inner loop.
struct Counts {
  long pairs, adds, divs;
};

// The scratch counter is early-clobber because it is written while the counts are still to be
// read, so it must not share a register with them. Singles is an immediate since the assembler
// evaluates the .if on it. Naming the xmm registers also covers their ymm and zmm forms.
#define ZARN_MIX_OPERANDS                                                                                   \
  : [n] "+r"(iterations), [i] "=&r"(scratch)                                                                 \
  : [pairs] "r"(counts.pairs), [adds] "r"(counts.adds), [divs] "r"(counts.divs), [singles] "i"(Singles),   \
    [one] "m"(ONE), [divisor] "m"(DIVISOR)                                                                   \
  : "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", \
    "xmm12", "xmm13", "xmm14", "xmm15"

// Here and in the two wider versions, iterations must be at least 1: the loop decrements before it
// tests, so 0 would wrap and run on practically without end.
template <int Singles>
void run_128(long iterations, Counts counts) {
  long scratch;
  asm volatile(ZARN_MIX_LOOP_SSE ZARN_MIX_OPERANDS);
}
template <int Singles>
void run_256(long iterations, Counts counts) {
  long scratch;
  asm volatile(ZARN_MIX_LOOP("ymm") ZARN_MIX_OPERANDS);
}
template <int Singles>
void run_512(long iterations, Counts counts) {
  long scratch;
  asm volatile(ZARN_MIX_LOOP("zmm") ZARN_MIX_OPERANDS);
}

#undef ZARN_MIX_OPERANDS
#undef ZARN_MIX_LOOP_SSE
#undef ZARN_MIX_LOOP
#undef ZARN_MIX_SKELETON

using Runner = void (*)(long, Counts);

// Expands the sequence into one loop per count of single additions, which turns the run-time value
// singles into the compile-time one the assembly needs. singles must lie within the sequence, 0 to
// 11 here, as the index is not checked. Any width other than 512 or 256 gets the 128-bit loop.
template <int... S>
Runner runner_for(int bits, int singles, std::integer_sequence<int, S...>) {
  static constexpr Runner R128[] = {run_128<S>...};
  static constexpr Runner R256[] = {run_256<S>...};
  static constexpr Runner R512[] = {run_512<S>...};
  return bits == 512 ? R512[singles] : bits == 256 ? R256[singles] : R128[singles];
}

// Doubling until a run passes 2 ms makes the clock's own cost and resolution negligible, and it
// warms the core up as well. The minimum is kept because interruptions can only lengthen a run.
double seconds_per_iteration(Runner runner, Counts counts) {
  using Clock = std::chrono::steady_clock;
  long iterations = 16;
  // Grow the run to about 2 ms, then keep the fastest of many short runs (as
  // the fixed probe does).
  for (;;) {
    const auto start = Clock::now();
    runner(iterations, counts);
    if (Clock::now() - start > std::chrono::milliseconds(2)) break;
    iterations *= 2;
  }
  double best = 1e300;
  for (int run = 0; run < 60; ++run) {
    const auto start = Clock::now();
    runner(iterations, counts);
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    best = std::min(best, elapsed.count() / static_cast<double>(iterations));
  }
  return best;
}

// The probe's iteration for `mix`: an iteration holds one division where
// the mix has any (the moving average's), else sixteen rounds of products;
// the additions beyond the products' are spread over the iterations, rounded
// to whole ones.
struct Plan {
  Runner runner;
  Counts counts;
  double per_window;  // iterations
};

// For the 256-bit forward mix (56,448 mul, 63,798 add, 294 div) this gives 294 iterations of 192
// pairs, so 16 rounds, and 7,350 / 294 = 25 extra additions: 2 rounds of twelve and 1 single.
Plan plan_of(int bits, const WindowMix& mix) {
  const double per_window = mix.div > 0 ? mix.div : std::max(1.0, mix.mul / 192.0);
  const double pairs = mix.mul / per_window;
  const long pair_rounds = std::lround(pairs / 12.0);
  // The last term makes up in additions for the rounding of the pairs. With 100 pairs, 8 rounds
  // hold 96, so 4 more additions are made; with 104, 9 rounds hold 108 and 4 fewer are. The clamp
  // to 0 covers mixes where that leaves a negative count.
  const long extra_adds = std::max(0L, std::lround((mix.add - mix.mul) / per_window + (pairs - 12.0 * pair_rounds)));
  const Counts counts{pair_rounds, extra_adds / 12, mix.div > 0 ? 1 : 0};
  return {runner_for(bits, static_cast<int>(extra_adds % 12), std::make_integer_sequence<int, 12>()), counts,
          per_window};
}

}  // namespace

double mix_limit_windows_per_second(int bits, const WindowMix& mix) {
  const Plan plan = plan_of(bits, mix);
  // Seconds per iteration times iterations per window is seconds per window; its inverse is the
  // rate.
  return 1.0 / (seconds_per_iteration(plan.runner, plan.counts) * plan.per_window);
}

void run_mix(int bits, const WindowMix& mix, long windows) {
  const Plan plan = plan_of(bits, mix);
  // At least one iteration, even where windows times per_window rounds to 0, because the loop
  // cannot run zero times.
  plan.runner(std::max(1L, std::lround(static_cast<double>(windows) * plan.per_window)), plan.counts);
}

// threads must be at least 1, since the mean divides by it.
double concurrent_mix_windows_per_second(int bits, const WindowMix& mix, long windows, unsigned threads) {
  std::vector<double> rates(threads, 0.0);
  std::atomic<unsigned> ready{0};
  std::vector<std::thread> team;
  team.reserve(threads);
  for (unsigned t = 0; t < threads; ++t) {
    // t is captured by value because the loop variable moves on while the thread starts. Each
    // thread writes only its own element of rates, and the sum is taken after the joins, so no
    // lock is needed.
    team.emplace_back([&, t] {
      // Every thread starts its clock once all are running.
      ready.fetch_add(1);
      while (ready.load() < threads) std::this_thread::yield();
      InterleavedProbe probe(bits, mix, windows);
      probe.run_slice();
      rates[t] = probe.windows_per_second();
    });
  }
  for (std::thread& thread : team) thread.join();
  double sum = 0.0;
  for (const double rate : rates) sum += rate;
  return sum / threads;
}

// Adds to the totals rather than replacing them, so slices can be spread out in time with other
// work between them.
void InterleavedProbe::run_slice() {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  run_mix(bits_, mix_, windows_);
  const std::chrono::duration<double> elapsed = Clock::now() - start;
  seconds_ += elapsed.count();
  ++slices_;
}

double InterleavedProbe::windows_per_second() const {
  // Total windows over total time, so a slow slice weighs by its length: 100 windows in 1 s and
  // 100 in 3 s give 50 a second, not the 67 that averaging the two rates would.
  return slices_ == 0 ? 0.0 : static_cast<double>(windows_) * static_cast<double>(slices_) / seconds_;
}

}  // namespace zarn::bench
