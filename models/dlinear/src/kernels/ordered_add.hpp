#pragma once
// Addition whose NaN result does not depend on the compiler.
//
// When both operands of an x86 add are NaN the result is the first source
// operand's NaN. A compiler treats + as commutative and may swap the operands
// to suit register allocation, so the same source could return either NaN's
// payload and sign. Every kernel adds through these, so the left operand as
// written (the running sum, the seasonal head) is always the first source, and
// the vector path and the scalar reference agree on NaN bits too.

#include <immintrin.h>

namespace zarn::dlinear {

inline float add_ordered(float left, float right) {
  float sum;
  __asm__("vaddss %2, %1, %0" : "=x"(sum) : "x"(left), "xm"(right));
  return sum;
}

inline __m256 add_ordered(__m256 left, __m256 right) {
  __m256 sum;
  __asm__("vaddps %2, %1, %0" : "=x"(sum) : "x"(left), "xm"(right));
  return sum;
}

}  // namespace zarn::dlinear
