// aarch64: the hardware capabilities the kernel hands every process
// (getauxval(AT_HWCAP)).

#include <asm/hwcap.h>
#include <sys/auxv.h>

#include "cpu/cpu_features.hpp"

namespace zarn::dlinear {

bool splits_256_bit_operations() { return false; }
bool broadcasts_take_multiply_pipes() { return false; }

bool isa_usable(Isa isa) {
  static const bool advanced_simd = (getauxval(AT_HWCAP) & HWCAP_ASIMD) != 0;
  switch (isa) {
    case Isa::Baseline:
      return true;
    case Isa::Neon:
      return advanced_simd;
    case Isa::Sse2:
    case Isa::Avx2:
    case Isa::Avx512:
      return false;
  }
  return false;
}

}  // namespace zarn::dlinear
