// The NaN rule every architecture's forecasts follow: the first operand's NaN,
// quieted, else the second's; 0xFFC00000 for an invalid operation. The table
// holds what x86 processors return; the ordered operations must give it on
// every architecture, and the software rule must agree with the processor on
// x86-64 for every pair of special values.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>

#include "reference/ordered_add.hpp"

namespace zarn::dlinear::test {
namespace {

float from_bits(std::uint32_t bits) { return std::bit_cast<float>(bits); }
std::uint32_t bits_of(float value) { return std::bit_cast<std::uint32_t>(value); }

enum class Op { Add, Subtract, Multiply, Divide };

float ordered(Op op, float left, float right) {
  switch (op) {
    case Op::Add:
      return add_ordered(left, right);
    case Op::Subtract:
      return subtract_ordered(left, right);
    case Op::Multiply:
      return multiply_ordered(left, right);
    case Op::Divide:
      return divide_ordered(left, right);
  }
  return 0.0f;
}

TEST(NanRule, OrderedOperationsReturnTheX86Results) {
  const struct {
    Op op;
    std::uint32_t left, right, expected;
  } cases[] = {
      // A quiet NaN first wins over a signalling one second (aarch64 would
      // return the signalling one, quieted: 0x7fc00001).
      {Op::Add, 0x7fc12345, 0x7f800001, 0x7fc12345},
      {Op::Add, 0x7f800001, 0x7fc12345, 0x7fc00001},
      {Op::Add, 0xffc00002, 0x7fc00003, 0xffc00002},
      {Op::Add, 0x3f800000, 0x7f800002, 0x7fc00002},
      {Op::Add, 0x7fa00000, 0x3f800000, 0x7fe00000},
      // inf - inf: x86's default NaN is negative (aarch64: 0x7fc00000).
      {Op::Add, 0x7f800000, 0xff800000, 0xffc00000},
      {Op::Subtract, 0x7f800000, 0x7f800000, 0xffc00000},
      {Op::Subtract, 0x7fc00001, 0x7f800002, 0x7fc00001},
      {Op::Subtract, 0x3f800000, 0xff800005, 0xffc00005},
      {Op::Multiply, 0x00000000, 0x7f800000, 0xffc00000},
      {Op::Multiply, 0x80000000, 0xff800000, 0xffc00000},
      {Op::Multiply, 0x7fc00007, 0x7f800008, 0x7fc00007},
      {Op::Divide, 0x7f800001, 0x41c80000, 0x7fc00001},
      {Op::Divide, 0x7f800000, 0x41c80000, 0x7f800000},
      // Ordinary IEEE results: overflow, signed zeros, subnormals kept.
      {Op::Add, 0x7f7fffff, 0x7f7fffff, 0x7f800000},
      {Op::Add, 0x80000000, 0x80000000, 0x80000000},
      {Op::Add, 0x80000000, 0x00000000, 0x00000000},
      {Op::Add, 0x00000001, 0x00000001, 0x00000002},
      {Op::Multiply, 0x00800000, 0x3f000000, 0x00400000},
      {Op::Divide, 0x00000019, 0x41c80000, 0x00000001},
  };
  for (const auto& c : cases) {
    const std::uint32_t got = bits_of(ordered(c.op, from_bits(c.left), from_bits(c.right)));
    EXPECT_EQ(got, c.expected) << "case " << &c - cases << ": 0x" << std::hex << c.left << " op 0x" << c.right;
  }
}

#if defined(__x86_64__)
// The processor's own SSE result, operand order pinned.
float hardware(Op op, float left, float right) {
  switch (op) {
    case Op::Add:
      asm("addss %1, %0" : "+x"(left) : "x"(right));
      break;
    case Op::Subtract:
      asm("subss %1, %0" : "+x"(left) : "x"(right));
      break;
    case Op::Multiply:
      asm("mulss %1, %0" : "+x"(left) : "x"(right));
      break;
    case Op::Divide:
      asm("divss %1, %0" : "+x"(left) : "x"(right));
      break;
  }
  return left;
}

float software(Op op, float left, float right) {
  switch (op) {
    case Op::Add:
      return nan_rule::add(left, right);
    case Op::Subtract:
      return nan_rule::subtract(left, right);
    case Op::Multiply:
      return nan_rule::multiply(left, right);
    case Op::Divide:
      return nan_rule::divide(left, right);
  }
  return 0.0f;
}

TEST(NanRule, SoftwareRuleMatchesTheProcessorOnEveryPairOfSpecialValues) {
  const std::uint32_t specials[] = {
      0x00000000, 0x80000000, 0x00000001, 0x807fffff, 0x00800000, 0x3f800000, 0xbf800000,
      0x41c80000, 0x7f7fffff, 0xff7fffff, 0x7f800000, 0xff800000, 0x7fc00000, 0xffc00000,
      0x7fc12345, 0xffc00001, 0x7f800001, 0xff800002, 0x7fbfffff, 0x7fa5a5a5,
  };
  for (const Op op : {Op::Add, Op::Subtract, Op::Multiply, Op::Divide}) {
    for (const std::uint32_t left : specials) {
      for (const std::uint32_t right : specials) {
        EXPECT_EQ(bits_of(software(op, from_bits(left), from_bits(right))),
                  bits_of(hardware(op, from_bits(left), from_bits(right))))
            << "op " << static_cast<int>(op) << ": 0x" << std::hex << left << ", 0x" << right;
      }
    }
  }
}
#endif

}  // namespace
}  // namespace zarn::dlinear::test
