#pragma once
// Scalar arithmetic whose NaN results are the same on every architecture.
//
// The forecasts follow the x86 rule: an operation with a NaN operand returns
// the first operand's NaN, quieted, else the second's; an invalid operation
// (inf - inf, 0 x inf) returns the default NaN 0xFFC00000. Two things would
// break it. A compiler treats + and x as commutative and may swap operands to
// suit register allocation, so the scalar paths add through add_ordered,
// which keeps the left operand as written (the running sum, the seasonal
// head) first, as the vector kernels do. And aarch64 prefers a signalling NaN
// to a quiet one whichever operand it is, and makes 0x7FC00000 for an invalid
// operation: there every operation here applies the x86 rule in software.

#include <bit>
#include <cstdint>

namespace zarn::dlinear {

inline constexpr std::uint32_t DEFAULT_NAN_BITS = 0xFFC00000u;
inline constexpr std::uint32_t QUIET_BIT = 0x00400000u;

// The rule in software, for processors whose own rule differs.
namespace nan_rule {

inline float quieted(float nan) { return std::bit_cast<float>(std::bit_cast<std::uint32_t>(nan) | QUIET_BIT); }

template <typename Operation>
inline float apply(float left, float right, Operation operation) {
  if (left != left) return quieted(left);
  if (right != right) return quieted(right);
  const float result = operation(left, right);
  return result != result ? std::bit_cast<float>(DEFAULT_NAN_BITS) : result;
}

inline float add(float left, float right) {
  return apply(left, right, [](float a, float b) { return a + b; });
}
inline float subtract(float left, float right) {
  return apply(left, right, [](float a, float b) { return a - b; });
}
inline float multiply(float left, float right) {
  return apply(left, right, [](float a, float b) { return a * b; });
}
inline float divide(float left, float right) {
  return apply(left, right, [](float a, float b) { return a / b; });
}

}  // namespace nan_rule

#if defined(__x86_64__)

// SSE forms: they run on every x86-64 processor, and the processor's own
// rule is the one wanted. Addition and multiplication pin their operand order
// (a compiler may swap them); subtraction and division cannot be swapped.
inline float add_ordered(float left, float right) {
  asm("addss %1, %0" : "+x"(left) : "xm"(right));
  return left;
}
inline float multiply_ordered(float left, float right) {
  asm("mulss %1, %0" : "+x"(left) : "xm"(right));
  return left;
}
inline float subtract_ordered(float left, float right) { return left - right; }
inline float divide_ordered(float left, float right) { return left / right; }

#else

inline float add_ordered(float left, float right) { return nan_rule::add(left, right); }
inline float subtract_ordered(float left, float right) { return nan_rule::subtract(left, right); }
inline float multiply_ordered(float left, float right) { return nan_rule::multiply(left, right); }
inline float divide_ordered(float left, float right) { return nan_rule::divide(left, right); }

#endif

}  // namespace zarn::dlinear
