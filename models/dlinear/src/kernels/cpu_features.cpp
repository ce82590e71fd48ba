/*
 * Decides whether an instruction set can run by combining CPUID feature bits with the register
 * state the operating system enables in XCR0. Detection runs once, on the first query, and later
 * queries read the cached flags.
 */
#include "kernels/cpu_features.hpp"

#include <cpuid.h>

#include <cstdint>

namespace zarn::dlinear {
namespace {

// XCR0 state components: SSE and AVX (xmm, upper ymm halves); opmask, upper
// zmm halves of registers 0-15 and registers 16-31.
constexpr std::uint64_t YMM_STATE = 0x6;
constexpr std::uint64_t ZMM_STATE = 0xE6;

struct Features {
  bool avx2 = false;
  bool avx512f = false;
};

std::uint64_t read_xcr0() {
  std::uint32_t low = 0, high = 0;
  asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

Features detect() {
  Features f;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
  // XGETBV raises an invalid-opcode fault unless OSXSAVE is set, so this test has to come before
  // read_xcr0.
  if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return f;
  const std::uint64_t xcr0 = read_xcr0();
  if (__get_cpuid_max(0, nullptr) < 7) return f;
  __cpuid_count(7, 0, a, b, c, d);
  f.avx2 = (b & bit_AVX2) != 0 && (xcr0 & YMM_STATE) == YMM_STATE;
  // An XCR0 of 0x7 passes the YMM mask but fails the ZMM one, which leaves avx2 possible and
  // avx512f false.
  f.avx512f = f.avx2 && (b & bit_AVX512F) != 0 && (xcr0 & ZMM_STATE) == ZMM_STATE;
  return f;
}

}  // namespace

bool isa_usable(Isa isa) {
  static const Features features = detect();
  switch (isa) {
    case Isa::Baseline:
    case Isa::Sse2:
      return true;
    case Isa::Avx2:
      return features.avx2;
    case Isa::Avx512:
      return features.avx512f;
  }
  return false;
}

}  // namespace zarn::dlinear
