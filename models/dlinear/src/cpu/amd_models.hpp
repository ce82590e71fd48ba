#pragma once
// AMD processor generations that a kernel choice depends on, by CPUID family
// and model. Plain arithmetic on the leaf-1 signature, so any build can test it.

#include <span>

namespace zarn::dlinear::cpu {

struct FamilyModel {
  unsigned family;
  unsigned model;
};

// Family and model as AMD encodes them in CPUID leaf 1's EAX: the extended fields
// count only from base family 0Fh on.
constexpr FamilyModel decode_signature(unsigned signature) {
  const unsigned base_family = (signature >> 8) & 0xF;
  const bool extended = base_family == 0xF;
  return {extended ? base_family + ((signature >> 20) & 0xFF) : base_family,
          ((signature >> 4) & 0xF) | (extended ? (signature >> 12) & 0xF0 : 0)};
}

struct ModelRange {
  unsigned family;
  unsigned first_model;
  unsigned last_model;
};

// Zen and Zen+: 128-bit vector units, every 256-bit operation run as two.
inline constexpr ModelRange ZEN1[] = {{0x17, 0x00, 0x2F}};
// Zen 4: 512-bit operations as two 256-bit halves, and a broadcast into a
// vector register takes an arithmetic pipe (a multiply pipe for zmm).
inline constexpr ModelRange ZEN4[] = {{0x19, 0x10, 0x1F}, {0x19, 0x60, 0x7F}, {0x19, 0xA0, 0xAF}};

constexpr bool in_ranges(FamilyModel fm, std::span<const ModelRange> ranges) {
  for (const ModelRange& r : ranges) {
    if (fm.family == r.family && fm.model >= r.first_model && fm.model <= r.last_model) return true;
  }
  return false;
}

}  // namespace zarn::dlinear::cpu
