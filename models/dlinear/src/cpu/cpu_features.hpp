#pragma once
// What this processor, and the operating system's handling of its vector
// state, let the program run.

namespace zarn::dlinear {

// Sse2 is part of baseline x86-64 and so always usable; it is named apart so
// that the list of kernels says which instruction set each one takes. Neon
// (Advanced SIMD) is aarch64's.
enum class Isa { Baseline, Sse2, Avx2, Avx512, Neon };

// Whether instructions of `isa` can run here: the processor has them and the
// operating system saves the registers they use (x86-64: CPUID and XCR0 via
// XGETBV; aarch64: the hardware capabilities the kernel reports), read once.
bool isa_usable(Isa isa);

// Whether this is an AMD family 17h processor of models 00h-2Fh (Zen, Zen+),
// whose vector units are 128 bits wide: every 256-bit operation runs as two,
// and a memory-fed tile is bound by the operations the core can take in per
// cycle rather than by its arithmetic pipes. Read once.
bool splits_256_bit_operations();

// Whether this is an AMD family 19h processor of the Zen 4 models, where a
// broadcast into a 512-bit register occupies a multiply pipe, so a pair tile
// that broadcasts each weight into a register gives up an arithmetic slot per
// weight; the multiply's own broadcast memory operand costs none. Read once.
bool broadcasts_take_multiply_pipes();

}  // namespace zarn::dlinear
