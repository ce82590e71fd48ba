// The processor label from /proc/cpuinfo texts of the kinds the results name,
// the same strings bench/bench_machine.py gives for them.

#include "machine/processor_label.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string x86(const std::string& vendor, int family, int model, const std::string& stepping) {
  std::string text = "processor\t: 0\nvendor_id\t: " + vendor + "\ncpu family\t: " + std::to_string(family) +
                     "\nmodel\t\t: " + std::to_string(model) + "\nmodel name\t: AMD EPYC\n";
  if (!stepping.empty()) text += "stepping\t: " + stepping + "\n";
  return text;
}

TEST(ProcessorLabel, NamesTheKindByVendorFamilyModelAndStepping) {
  const struct {
    std::string cpuinfo, label;
  } cases[] = {
      {x86("AuthenticAMD", 25, 1, "1"), "AMD EPYC (Zen 3, family 19h model 01h stepping 1)"},
      {x86("AuthenticAMD", 25, 17, "1"), "AMD EPYC (Zen 4, family 19h model 11h stepping 1)"},
      {x86("AuthenticAMD", 26, 2, "0"), "AMD EPYC (Zen 5, family 1ah model 02h stepping 0)"},
      {x86("AuthenticAMD", 23, 1, ""), "AMD EPYC (Zen 1, family 17h model 01h)"},
      // One model number, two designs: the stepping tells them apart, and without it neither is named.
      {x86("GenuineIntel", 6, 85, "4"), "AMD EPYC (Skylake-SP, family 06h model 55h stepping 4)"},
      {x86("GenuineIntel", 6, 85, "7"), "AMD EPYC (Cascade Lake, family 06h model 55h stepping 7)"},
      {x86("GenuineIntel", 6, 85, ""), "AMD EPYC (family 06h model 55h)"},
      // Another vendor's numbers are not AMD's kinds.
      {x86("HygonGenuine", 24, 1, "1"), "AMD EPYC (family 18h model 01h stepping 1)"},
      {x86("GenuineIntel", 25, 1, "1"), "AMD EPYC (family 19h model 01h stepping 1)"},
      {"processor\t: 0\nCPU implementer\t: 0x41\nCPU part\t: 0xd0c\n", "Arm (Neoverse N1, implementer 41h part d0ch)"},
      {"processor\t: 0\nCPU implementer\t: 0x51\nCPU part\t: 0x001\n", "unknown (implementer 51h part 001h)"},
      {"model name\t: Some CPU\n", "Some CPU"},
      {"", "unknown"},
      // Only the first CPU's block counts.
      {x86("AuthenticAMD", 25, 1, "1") + "\n" + x86("AuthenticAMD", 25, 17, "1"),
       "AMD EPYC (Zen 3, family 19h model 01h stepping 1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(zarn::machine::processor_label(c.cpuinfo), c.label) << c.cpuinfo;
}

}  // namespace
