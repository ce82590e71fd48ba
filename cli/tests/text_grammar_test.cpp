// The number grammars and UTF-8 validation that guard every argument and
// environment value.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "cli/src/lib/decimal.hpp"
#include "cli/src/lib/utf8.hpp"

namespace zarn {
namespace {

using namespace std::string_view_literals;

// The long row of zeros before UINT64_MAX shows that the value is limited and not the number of
// characters.
TEST(UnsignedDecimal, AcceptsOptionalPlusDigitsAndLeadingZeros) {
  const struct {
    std::string_view text;
    std::uint64_t value;
  } cases[] = {
      {"0", 0},
      {"+0", 0},
      {"007", 7},
      {"+8", 8},
      {"08", 8},
      {"18446744073709551615", UINT64_MAX},
      {"+00000000000000000000018446744073709551615", UINT64_MAX},
      {"18446744073709551614", UINT64_MAX - 1},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_unsigned_decimal(c.text), c.value) << c.text;
}

// Two rows overflow at different steps of a digit-by-digit parser. For 18446744073709551616 the
// product 1844674407370955161 * 10 still fits and adding 6 overflows; for 18446744073709551620 the
// product 1844674407370955162 * 10 is already too large.
TEST(UnsignedDecimal, RejectsEverythingElse) {
  // The sv suffix on the last row keeps the NUL in the view. Without it the text would end after
  // the digit and be a valid 1.
  const std::string_view cases[] = {
      "",
      "+",
      "-",
      "-0",
      "-1",
      "++1",
      "+-1",
      " 1",
      "1 ",
      "1\n",
      "1_000",
      "1.5",
      "0x10",
      "1e3",
      "18446744073709551616",
      "18446744073709551620",
      "99999999999999999999",
      "\xEF\xBC\x91" /* fullwidth digit one */,
      "1\0"sv,
  };
  for (std::string_view text : cases) {
    EXPECT_EQ(parse_unsigned_decimal(text), std::nullopt) << "[" << text << "]";
  }
}

// INT32_MIN has no positive counterpart in 32 bits, so a parser that builds the magnitude in an
// int32 and negates it at the end would fail on that row.
TEST(SignedDecimal, AcceptsOptionalSignWithin32Bits) {
  const struct {
    std::string_view text;
    std::int32_t value;
  } cases[] = {
      {"5", 5},
      {"+5", 5},
      {"-0", 0},
      {"+0", 0},
      {"007", 7},
      {"-1", -1},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"-002147483648", INT32_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_signed_decimal(c.text), c.value) << c.text;
}

// 4294967296 is 2^32 and would turn into 0 if the value were cut to 32 bits before the range
// check.
TEST(SignedDecimal, RejectsEverythingElse) {
  const std::string_view cases[] = {
      "",    "+",   "-",   " 5",         "5 ",          "5\n",        "0x5",         "5a",
      "--5", "+-5", "-+5", "2147483648", "-2147483649", "4294967296", "99999999999", "5\0"sv,
  };
  for (std::string_view text : cases) {
    EXPECT_EQ(parse_signed_decimal(text), std::nullopt) << "[" << text << "]";
  }
}

TEST(Utf8, AcceptsWellFormedText) {
  const std::string_view cases[] = {
      "",
      "ETTh1",
      "\xC3\xA9",          // U+00E9
      "\xE2\x82\xAC",      // U+20AC
      "\xED\x9F\xBF",      // U+D7FF, last before the surrogates
      "\xEE\x80\x80",      // U+E000, first after them
      "\xF0\x9D\x84\x9E",  // U+1D11E
      "\xF4\x8F\xBF\xBF",  // U+10FFFF
      "a\0b"sv,            // NUL is a character like any other
  };
  for (std::string_view text : cases) EXPECT_TRUE(is_valid_utf8(text)) << text;
}

// The bit patterns alone do not reveal every bad row. C0 AF decodes to 0x2F, which fits into one
// byte, and F4 90 80 80 decodes to 0x110000, one past the last code point.
TEST(Utf8, RejectsMalformedText) {
  const std::string_view cases[] = {
      "\xFF",
      "\x80",
      "a\xBF",
      "\xC0\xAF",
      "\xC1\xBF",  // overlong two-byte forms
      "\xE0\x80\xAF",
      "\xF0\x80\x80\xAF",  // overlong three- and four-byte forms
      "\xED\xA0\x80",
      "\xED\xBF\xBF",  // surrogates
      "\xF4\x90\x80\x80",
      "\xF5\x80\x80\x80",  // above U+10FFFF
      "\xC3",
      "\xE2\x82",
      "\xF0\x9D\x84",  // cut short
      "\xE2\x28\xA1",
      "\xC3\x28",  // bad continuation byte
  };
  // The row index is printed because the text itself is malformed and could garble the log.
  for (std::string_view text : cases) EXPECT_FALSE(is_valid_utf8(text)) << "case " << &text - cases;
}

}  // namespace
}  // namespace zarn
