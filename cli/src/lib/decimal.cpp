/*
 * Parses whole strings as decimal integers: the public functions strip the sign and choose the
 * limit, and one shared digit loop rejects bad characters and overflow.
 */
#include "cli/src/lib/decimal.hpp"

#include <limits>

namespace zarn {
namespace {

// Digits only, at least one, with the value capped: anything above `limit`
// is rejected before it can wrap.
std::optional<std::uint64_t> parse_digits(std::string_view digits, std::uint64_t limit) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests value * 10 + digit > limit without computing it. With limit 2147483647 and value
    // 214748364, digit 7 passes, but digit 8 lowers the quotient to 214748363 and is refused.
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return parse_digits(text, std::numeric_limits<std::uint64_t>::max());
}

std::optional<std::int32_t> parse_signed_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
  const auto magnitude = parse_digits(text, limit);
  if (!magnitude) return std::nullopt;
  // Negated in 64 bits, since the magnitude 2147483648 does not fit in an int32_t.
  const auto signed_magnitude = static_cast<std::int64_t>(*magnitude);
  return static_cast<std::int32_t>(negative ? -signed_magnitude : signed_magnitude);
}

}  // namespace zarn
