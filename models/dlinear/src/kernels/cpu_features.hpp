#pragma once
// What this processor, and the operating system's handling of its vector
// state, let the program run.

namespace zarn::dlinear {

enum class Isa { Baseline, Avx2, Avx512 };

// Whether instructions of `isa` can run here: the processor has them and the
// operating system saves the registers they use (XCR0 via XGETBV), read once.
bool isa_usable(Isa isa);

}  // namespace zarn::dlinear
