#pragma once
// a + b on 8 lanes with a fixed operand order. The compiler treats vector
// addition as commutative and may swap the operands (to fold a load, say);
// when both lanes hold a NaN the processor returns the first source operand's
// payload, so the swap would change the bits of such a result. Pinning the
// order in an instruction keeps every NaN the one the sequential order gives.

#include <immintrin.h>

namespace zarn::dlinear::batch {

[[gnu::always_inline]] inline __m256 ordered_add(__m256 a, __m256 b) {
  __m256 sum;
  asm("vaddps %2, %1, %0" : "=x"(sum) : "x"(a), "xm"(b));
  return sum;
}

// acc = acc + b, acc first; the in-place form lets a chain keep its register.
[[gnu::always_inline]] inline void accumulate(__m256& acc, __m256 b) {
  asm("vaddps %1, %0, %0" : "+x"(acc) : "xm"(b));
}

// acc = acc + the 8 floats at p, the load folded into the addition.
[[gnu::always_inline]] inline void accumulate_from(__m256& acc, const float* p) {
  asm("vaddps %1, %0, %0" : "+x"(acc) : "m"(*reinterpret_cast<const float(*)[8]>(p)));
}

}  // namespace zarn::dlinear::batch
