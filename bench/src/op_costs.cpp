// What one more operation costs beside a core's full load of vector
// arithmetic: a loop of 12 multiplies and 12 additions on 256-bit registers
// (independent chains, no memory), alone and with six more operations of one
// kind that use no multiply or add pipe (broadcasts, loads of each width,
// integer loads), and the same at 128 bits in VEX and in SSE's two-operand
// form. On a core whose pipes bound the arithmetic the extras are free; on
// one whose intake of operations per cycle is already full (AMD Zen 1:
// about four a cycle, a 256-bit operation counting two) each costs its share.
//
//   zarn-bench-op-costs      (pin it: taskset -c N)
//
// Cycles are the core's own, measured by a chain of dependent integer
// additions (one cycle each on every x86-64 core) timed beside the loops, so
// they hold whatever the clock and the pipes; each extra is set against
// its bare loop, whose cycles show what the pipes allow (6 for 12 + 12 on
// two multiply and two add pipes of 256 bits, 12 where a 256-bit operation
// runs as two halves). Built with -mavx2,
// so it runs where AVX2 does.

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

alignas(64) float DATA[256];

#define ZARN_REP12(X) X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11)
#define ZARN_PAIR_256(r) "vmulps %%ymm14, %%ymm12, %%ymm15\n\tvaddps %%ymm15, %%ymm" #r ", %%ymm" #r "\n\t"
#define ZARN_PAIR_128(r) "vmulps %%xmm14, %%xmm12, %%xmm15\n\tvaddps %%xmm15, %%xmm" #r ", %%xmm" #r "\n\t"
#define ZARN_PAIR_SSE(r) "movaps %%xmm12, %%xmm15\n\tmulps %%xmm14, %%xmm15\n\taddps %%xmm15, %%xmm" #r "\n\t"
#define ZARN_SIX(I) I(0) I(16) I(32) I(48) I(64) I(80)
#define ZARN_BROADCAST_256(o) "vbroadcastss " #o "(%1), %%ymm13\n\t"
#define ZARN_BROADCAST_128(o) "vbroadcastss " #o "(%1), %%xmm13\n\t"
#define ZARN_LOAD_256(o) "vmovups " #o "(%1), %%ymm13\n\t"
#define ZARN_LOAD_128(o) "vmovups " #o "(%1), %%xmm13\n\t"
#define ZARN_LOAD_INT(o) "mov " #o "(%1), %%eax\n\t"
// A pair tile's step at 256 bits: two row loads beside the six broadcasts.
#define ZARN_PAIR_STEP_256 ZARN_SIX(ZARN_BROADCAST_256) "vmovaps 128(%1), %%ymm13\n\tvmovaps 160(%1), %%ymm13\n\t"
// Three row loads and four broadcasts (a 3 x 4 tile's step, were there
// registers for it): one memory operation fewer for the same arithmetic.
#define ZARN_TRIPLE_STEP_256 \
  ZARN_BROADCAST_256(0)      \
  ZARN_BROADCAST_256(16)     \
  ZARN_BROADCAST_256(32)     \
  ZARN_BROADCAST_256(48) "vmovaps 128(%1), %%ymm13\n\tvmovaps 160(%1), %%ymm13\n\tvmovaps 192(%1), %%ymm13\n\t"
#define ZARN_LOOP(PAIRS, EXTRA)                                                                                \
  asm volatile(                                                                                                \
      "vxorps %%ymm14, %%ymm14, %%ymm14\n\tvxorps %%ymm12, %%ymm12, %%ymm12\n"                                 \
      ".p2align 6\n1:\n\t" ZARN_REP12(PAIRS) EXTRA "dec %0\n\tjnz 1b\n\tvzeroupper"                            \
      : "+r"(n)                                                                                                \
      : "r"(DATA)                                                                                              \
      : "cc", "memory", "eax", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", \
        "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15")

// 48 dependent additions a round: 48 cycles.
void run_chain(long n) {
  asm volatile(
      "xor %%eax, %%eax\n"
      ".p2align 5\n1:\n\t.rept 48\n\tadd $1, %%rax\n\t.endr\n\tdec %0\n\tjnz 1b"
      : "+r"(n)
      :
      : "cc", "rax");
}
constexpr double CHAIN_CYCLES = 48;

template <int Variant>
void run(long n) {
  if constexpr (Variant == 0) ZARN_LOOP(ZARN_PAIR_256, "");
  if constexpr (Variant == 1) ZARN_LOOP(ZARN_PAIR_256, ZARN_SIX(ZARN_BROADCAST_256));
  if constexpr (Variant == 2) ZARN_LOOP(ZARN_PAIR_256, ZARN_SIX(ZARN_BROADCAST_128));
  if constexpr (Variant == 3) ZARN_LOOP(ZARN_PAIR_256, ZARN_SIX(ZARN_LOAD_256));
  if constexpr (Variant == 4) ZARN_LOOP(ZARN_PAIR_256, ZARN_SIX(ZARN_LOAD_128));
  if constexpr (Variant == 5) ZARN_LOOP(ZARN_PAIR_256, ZARN_SIX(ZARN_LOAD_INT));
  if constexpr (Variant == 6) ZARN_LOOP(ZARN_PAIR_128, "");
  if constexpr (Variant == 7) ZARN_LOOP(ZARN_PAIR_128, ZARN_SIX(ZARN_BROADCAST_128));
  if constexpr (Variant == 8) ZARN_LOOP(ZARN_PAIR_SSE, "");
  if constexpr (Variant == 9) ZARN_LOOP(ZARN_PAIR_256, ZARN_PAIR_STEP_256);
  if constexpr (Variant == 10) ZARN_LOOP(ZARN_PAIR_256, ZARN_TRIPLE_STEP_256);
}

// Seconds per round, best of many short runs.
template <int Variant>
double seconds_per_round() {
  constexpr long ROUNDS = 200000;
  double best = 1e300;
  for (int i = 0; i < 40; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if constexpr (Variant < 0)
      run_chain(ROUNDS);
    else
      run<Variant>(ROUNDS);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count() / ROUNDS);
  }
  return best;
}

}  // namespace

int main() {
  // Interleaved passes, each variant's best kept (the clock chain's too), so
  // that a busy spell weighs on none of them alone.
  constexpr int VARIANTS = 11;
  double best[VARIANTS];
  std::fill(best, best + VARIANTS, 1e300);
  double chain = 1e300;
  for (int pass = 0; pass < 5; ++pass) {
    chain = std::min(chain, seconds_per_round<-1>());
    const double t[VARIANTS] = {seconds_per_round<0>(), seconds_per_round<1>(), seconds_per_round<2>(),
                                seconds_per_round<3>(), seconds_per_round<4>(), seconds_per_round<5>(),
                                seconds_per_round<6>(), seconds_per_round<7>(), seconds_per_round<8>(),
                                seconds_per_round<9>(), seconds_per_round<10>()};
    for (int v = 0; v < VARIANTS; ++v) best[v] = std::min(best[v], t[v]);
  }
  const double cycle = chain / CHAIN_CYCLES;
  const char* names[VARIANTS] = {
      "256-bit: 12 multiplies + 12 additions",
      "  + 6 vbroadcastss into 256-bit registers",
      "  + 6 vbroadcastss into 128-bit registers",
      "  + 6 loads of 256 bits",
      "  + 6 loads of 128 bits",
      "  + 6 integer loads",
      "128-bit VEX: 12 multiplies + 12 additions",
      "  + 6 vbroadcastss into 128-bit registers",
      "128-bit SSE: 12 (copy, multiply) + 12 additions",
      "256-bit + 6 vbroadcastss + 2 loads (a pair tile's step)",
      "256-bit + 4 vbroadcastss + 3 loads",
  };
  // The bare loop of each group the extras are set against.
  const int bare[VARIANTS] = {0, 0, 0, 0, 0, 0, 6, 6, 8, 0, 0};
  std::printf("clock: %.2f GHz (a chain of dependent integer additions)\n", 1e-9 / cycle);
  std::printf("%-50s %8s %14s\n", "loop round", "cycles", "over its bare");
  for (int v = 0; v < VARIANTS; ++v) {
    const double cycles = best[v] / cycle;
    std::printf("%-50s %8.2f %+14.2f\n", names[v], cycles, cycles - best[bare[v]] / cycle);
  }
  return 0;
}
