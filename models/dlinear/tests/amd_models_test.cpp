// The processor rules behind the kernel choice, on CPUID leaf-1 signatures of
// real parts: the extended family and model fields must be decoded, and the
// ranges must take Zen 4 and leave its neighbours.

#include "cpu/amd_models.hpp"

#include <gtest/gtest.h>

namespace zarn::dlinear::test {
namespace {

struct Part {
  const char* name;
  unsigned signature;
  unsigned family, model;
  bool zen1, zen4;
};

TEST(AmdModels, SignaturesDecodeAndFallInTheirGeneration) {
  const Part parts[] = {
      {"EPYC 7001 (Zen)", 0x00800F12, 0x17, 0x01, true, false},
      {"Ryzen 2000 (Zen+)", 0x00800F82, 0x17, 0x08, true, false},
      {"EPYC 7002 (Zen 2)", 0x00830F10, 0x17, 0x31, false, false},
      {"EPYC 7003 (Zen 3)", 0x00A00F11, 0x19, 0x01, false, false},
      {"Ryzen 5000 (Zen 3)", 0x00A20F10, 0x19, 0x21, false, false},
      {"Ryzen 6000 (Zen 3+)", 0x00A40F41, 0x19, 0x44, false, false},
      {"Ryzen 5000G (Zen 3)", 0x00A50F00, 0x19, 0x50, false, false},
      {"EPYC 9004 (Zen 4)", 0x00A10F11, 0x19, 0x11, false, true},
      {"EPYC 97x4 (Zen 4c)", 0x00AA0F01, 0x19, 0xA0, false, true},
      {"Ryzen 7000 (Zen 4)", 0x00A60F12, 0x19, 0x61, false, true},
      {"Ryzen 7040 (Zen 4)", 0x00A70F41, 0x19, 0x74, false, true},
      {"EPYC 9005 (Zen 5)", 0x00B00F21, 0x1A, 0x02, false, false},
      // Base family below 0Fh: the extended fields do not count.
      {"family 0Eh with extended bits set", 0x0FF00E12, 0x0E, 0x01, false, false},
  };
  for (const Part& p : parts) {
    const cpu::FamilyModel fm = cpu::decode_signature(p.signature);
    EXPECT_EQ(fm.family, p.family) << p.name;
    EXPECT_EQ(fm.model, p.model) << p.name;
    EXPECT_EQ(cpu::in_ranges(fm, cpu::ZEN1), p.zen1) << p.name;
    EXPECT_EQ(cpu::in_ranges(fm, cpu::ZEN4), p.zen4) << p.name;
  }
}

}  // namespace
}  // namespace zarn::dlinear::test
