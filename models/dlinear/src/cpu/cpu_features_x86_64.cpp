// x86-64: CPUID for the instructions, XGETBV for the vector state the
// operating system saves.

#include "cpu/cpu_features.hpp"

#include "cpu/amd_models.hpp"

#include <cpuid.h>

#include <cstdint>

namespace zarn::dlinear {
namespace {

// XCR0 state components: SSE and AVX (xmm, upper ymm halves); opmask, upper
// zmm halves of registers 0-15 and registers 16-31.
constexpr std::uint64_t YMM_STATE = 0x6;
// 0xE6 holds YMM_STATE's bits 1 and 2 plus bits 5 to 7, so a value that passes this mask passes
// the smaller one too.
constexpr std::uint64_t ZMM_STATE = 0xE6;

// Every flag starts false, so an early return from detect() reports whatever it has not yet
// checked as absent.
struct Features {
  bool avx2 = false;
  bool avx512f = false;
  bool halves_256 = false;
  bool broadcast_on_multiply = false;
};

// XGETBV faults unless the operating system has enabled XSAVE, so detect() tests OSXSAVE before
// calling this.
std::uint64_t read_xcr0() {
  std::uint32_t low = 0, high = 0;
  asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

bool is_amd() {
  unsigned vendor_b = 0, vendor_c = 0, vendor_d = 0, max_leaf = 0;
  __cpuid(0, max_leaf, vendor_b, vendor_c, vendor_d);
  return vendor_b == 0x68747541 && vendor_d == 0x69746e65 && vendor_c == 0x444d4163;  // "AuthenticAMD"
}

Features detect() {
  Features f;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
  const cpu::FamilyModel fm = cpu::decode_signature(a);
  // Set ahead of the AVX checks, so the early returns below keep both flags. Signature 0x00800F11
  // decodes to family 0xF + 0x8 = 0x17, model 0x01, which lies in ZEN1.
  f.halves_256 = is_amd() && cpu::in_ranges(fm, cpu::ZEN1);
  f.broadcast_on_multiply = is_amd() && cpu::in_ranges(fm, cpu::ZEN4);
  if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return f;
  const std::uint64_t xcr0 = read_xcr0();
  // Leaf 7 may be read only if the processor's highest basic leaf reaches it.
  if (__get_cpuid_max(0, nullptr) < 7) return f;
  __cpuid_count(7, 0, a, b, c, d);
  f.avx2 = (b & bit_AVX2) != 0 && (xcr0 & YMM_STATE) == YMM_STATE;
  // Requiring avx2 as well means a usable Avx512 always implies a usable Avx2.
  f.avx512f = f.avx2 && (b & bit_AVX512F) != 0 && (xcr0 & ZMM_STATE) == ZMM_STATE;
  return f;
}

const Features& features() {
  // A function-local static is initialised once, even when several threads make the first call
  // together.
  static const Features detected = detect();
  return detected;
}

}  // namespace

bool splits_256_bit_operations() { return features().halves_256; }

bool broadcasts_take_multiply_pipes() { return features().broadcast_on_multiply; }

bool isa_usable(Isa isa) {
  const Features& f = features();
  switch (isa) {
    case Isa::Baseline:
    case Isa::Sse2:
      return true;
    case Isa::Avx2:
      return f.avx2;
    case Isa::Avx512:
      return f.avx512f;
    case Isa::Neon:
      return false;
  }
  return false;
}

}  // namespace zarn::dlinear
