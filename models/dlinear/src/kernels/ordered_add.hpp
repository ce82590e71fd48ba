#pragma once
// Scalar addition whose NaN result does not depend on the compiler.
//
// When both operands of an x86 add are NaN the result is the first source
// operand's NaN. A compiler treats + as commutative and may swap the operands
// to suit register allocation, so the same source could return either NaN's
// payload and sign. The scalar paths add through this, so the left operand as
// written (the running sum, the seasonal head) is always the first source,
// which is what the vector kernels pin too. SSE form: it runs on every
// x86-64 processor.

namespace zarn::dlinear {

inline float add_ordered(float left, float right) {
  asm("addss %1, %0" : "+x"(left) : "xm"(right));
  return left;
}

}  // namespace zarn::dlinear
