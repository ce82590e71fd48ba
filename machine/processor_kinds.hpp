#pragma once
// The microarchitectures that results and reports name, by what the processor
// reports of itself; any other processor is named by its numbers alone. This
// list is the one source: machine/processor_label.cpp expands it and the bench
// scripts read it (bench/bench_machine.py). One entry a line, as shown.
//   X86_KIND(vendor, family, model, lowest stepping, highest stepping, name):
//     CPUID's vendor string, family and model as /proc/cpuinfo prints them
//     (the extended fields folded in); the steppings where one model number
//     holds two designs, else 0-255
//   ARM_KIND(implementer, part, name): aarch64's MIDR fields
//   ARM_IMPLEMENTER(implementer, name): the maker, for a processor with no
//     model name
#define ZARN_X86_KINDS(X86_KIND)                            \
  X86_KIND(AuthenticAMD, 0x17, 0x01, 0, 255, "Zen 1")       \
  X86_KIND(AuthenticAMD, 0x17, 0x08, 0, 255, "Zen+")        \
  X86_KIND(AuthenticAMD, 0x17, 0x31, 0, 255, "Zen 2")       \
  X86_KIND(AuthenticAMD, 0x17, 0x71, 0, 255, "Zen 2")       \
  X86_KIND(AuthenticAMD, 0x19, 0x01, 0, 255, "Zen 3")       \
  X86_KIND(AuthenticAMD, 0x19, 0x21, 0, 255, "Zen 3")       \
  X86_KIND(AuthenticAMD, 0x19, 0x11, 0, 255, "Zen 4")       \
  X86_KIND(AuthenticAMD, 0x19, 0x61, 0, 255, "Zen 4")       \
  X86_KIND(AuthenticAMD, 0x1A, 0x02, 0, 255, "Zen 5")       \
  X86_KIND(GenuineIntel, 0x06, 0x55, 0, 4, "Skylake-SP")    \
  X86_KIND(GenuineIntel, 0x06, 0x55, 5, 7, "Cascade Lake")  \
  X86_KIND(GenuineIntel, 0x06, 0x6A, 0, 255, "Ice Lake-SP") \
  X86_KIND(GenuineIntel, 0x06, 0x8F, 0, 255, "Sapphire Rapids")

#define ZARN_ARM_KINDS(ARM_KIND)       \
  ARM_KIND(0x41, 0xD0C, "Neoverse N1") \
  ARM_KIND(0x41, 0xD40, "Neoverse V1") \
  ARM_KIND(0x41, 0xD49, "Neoverse N2") \
  ARM_KIND(0x41, 0xD4F, "Neoverse V2")

#define ZARN_ARM_IMPLEMENTERS(ARM_IMPLEMENTER) ARM_IMPLEMENTER(0x41, "Arm")
