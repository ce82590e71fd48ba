#include "limit_probe.hpp"

#include <chrono>

namespace zarn::bench {
namespace {

// Twelve independent add chains (registers 0-11): each multiply (1.0 x 0.0,
// both operands loop-invariant, so no multiply waits on another) feeds its
// product into the next chain, as the head kernels do; the adds beyond the
// multiplies add +0.0 (register 14); each division (1.0 / 25.0) writes a
// register nobody reads. Every value stays a normal number or zero, and
// twelve chains cover the add latency on both add ports. The same text runs
// on ymm or zmm registers; the assembler needs no instruction-set flag for it.
#define ZARN_PROBE_LOOP(R)                                                                         \
  "vbroadcastss %[one], %%" R                                                                      \
  "12\n\t"                                                                                         \
  "vmovaps %%" R "12, %%" R                                                                        \
  "13\n\t"                                                                                         \
  "vxorps %%" R "14, %%" R "14, %%" R                                                              \
  "14\n\t"                                                                                         \
  ".irp r,0,1,2,3,4,5,6,7,8,9,10,11\n\tvmovaps %%" R "12, %%" R                                    \
  "\\r\n\t.endr\n\t"                                                                               \
  ".p2align 5\n"                                                                                   \
  "1:\n\t"                                                                                         \
  ".rept %c[pair_rounds]\n\t.irp r,0,1,2,3,4,5,6,7,8,9,10,11\n\tvmulps %%" R "14, %%" R "12, %%" R \
  "15\n\t"                                                                                         \
  "vaddps %%" R "15, %%" R "\\r, %%" R                                                             \
  "\\r\n\t.endr\n\t.endr\n\t"                                                                      \
  ".rept %c[add_rounds]\n\t.irp r,0,1,2,3,4,5,6,7,8,9,10,11\n\tvaddps %%" R "14, %%" R "\\r, %%" R \
  "\\r\n\t"                                                                                        \
  ".endr\n\t.endr\n\t"                                                                             \
  ".rept %c[single_adds]\n\tvaddps %%" R "14, %%" R "0, %%" R                                      \
  "0\n\t.endr\n\t"                                                                                 \
  ".rept %c[divs]\n\tvdivps %[divisor], %%" R "13, %%" R                                           \
  "15\n\t.endr\n\t"                                                                                \
  "dec %[n]\n\t"                                                                                   \
  "jnz 1b\n\t"                                                                                     \
  "vzeroupper\n\t"

constexpr int PAIR_ROUNDS = FORWARD_MIX.mul / 12;
constexpr int EXTRA_ADDS = FORWARD_MIX.add - FORWARD_MIX.mul;
static_assert(FORWARD_MIX.mul % 12 == 0 && EXTRA_ADDS >= 0, "each multiply feeds one add; twelve chains per round");

alignas(64) const float ONE = 1.0f;
alignas(64) const float DIVISOR[16] = {25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25};

#define ZARN_PROBE_OPERANDS                                                                                 \
  : [n] "+r"(iterations)                                                                                       \
  : [pair_rounds] "i"(PAIR_ROUNDS), [add_rounds] "i"(EXTRA_ADDS / 12), [single_adds] "i"(EXTRA_ADDS % 12),    \
    [divs] "i"(FORWARD_MIX.div), [one] "m"(ONE), [divisor] "m"(DIVISOR)                                      \
  : "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11",    \
    "xmm12", "xmm13", "xmm14", "xmm15"

// The same on 128-bit registers in SSE's two-operand form, which every
// x86-64 runs and which the sse2 kernel uses: a product needs a copy of its
// first factor (movaps, as in the kernel), a division one of its dividend.
#define ZARN_PROBE_LOOP_SSE                                                                            \
  "movss %[one], %%xmm12\n\t"                                                                          \
  "shufps $0, %%xmm12, %%xmm12\n\t"                                                                    \
  "movaps %%xmm12, %%xmm13\n\t"                                                                        \
  "xorps %%xmm14, %%xmm14\n\t"                                                                         \
  ".irp r,0,1,2,3,4,5,6,7,8,9,10,11\n\tmovaps %%xmm12, %%xmm\\r\n\t.endr\n\t"                          \
  ".p2align 5\n"                                                                                       \
  "1:\n\t"                                                                                             \
  ".rept %c[pair_rounds]\n\t.irp r,0,1,2,3,4,5,6,7,8,9,10,11\n\t"                                      \
  "movaps %%xmm12, %%xmm15\n\tmulps %%xmm14, %%xmm15\n\taddps %%xmm15, %%xmm\\r\n\t.endr\n\t.endr\n\t" \
  ".rept %c[add_rounds]\n\t.irp r,0,1,2,3,4,5,6,7,8,9,10,11\n\taddps %%xmm14, %%xmm\\r\n\t"            \
  ".endr\n\t.endr\n\t"                                                                                 \
  ".rept %c[single_adds]\n\taddps %%xmm14, %%xmm0\n\t.endr\n\t"                                        \
  ".rept %c[divs]\n\tmovaps %%xmm13, %%xmm15\n\tdivps %[divisor], %%xmm15\n\t.endr\n\t"                \
  "dec %[n]\n\t"                                                                                       \
  "jnz 1b\n\t"

void run_128(long iterations) { asm volatile(ZARN_PROBE_LOOP_SSE ZARN_PROBE_OPERANDS); }
void run_256(long iterations) { asm volatile(ZARN_PROBE_LOOP("ymm") ZARN_PROBE_OPERANDS); }
void run_512(long iterations) { asm volatile(ZARN_PROBE_LOOP("zmm") ZARN_PROBE_OPERANDS); }

#undef ZARN_PROBE_OPERANDS
#undef ZARN_PROBE_LOOP_SSE
#undef ZARN_PROBE_LOOP

using Runner = void (*)(long);

Runner runner_for(int bits) { return bits == 512 ? run_512 : bits == 256 ? run_256 : run_128; }
long iterations_per_window(int bits) { return ITERATIONS_PER_WINDOW_256 * 256 / bits; }

}  // namespace

bool has_probe(int bits) { return bits == 128 || bits == 256 || bits == 512; }

void run_mix_windows(int bits, long windows) { runner_for(bits)(windows * iterations_per_window(bits)); }

void InterleavedProbe::run_slice() {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  run_mix_windows(bits_, windows_);
  const std::chrono::duration<double> elapsed = Clock::now() - start;
  seconds_ += elapsed.count();
  ++slices_;
}

double InterleavedProbe::windows_per_second() const {
  return slices_ == 0 ? 0.0 : static_cast<double>(windows_) * static_cast<double>(slices_) / seconds_;
}

}  // namespace zarn::bench
