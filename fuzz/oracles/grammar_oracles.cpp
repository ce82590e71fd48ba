/*
 * Works out with plain string and bit operations what a number, a text or a whole command line
 * means. The number models share one path: they strip the sign, require digits, compare the digits
 * with the limit as text and only then convert, so the conversion cannot overflow.
 * model_descriptor puts the UTF-8 check in front of the signed model. model_parse walks the
 * arguments from left to right and stops at the first entry that is not UTF-8 or breaks the
 * grammar; missing options and zero counts are judged after the walk.
 */
#include "grammar_oracles.hpp"

namespace zarn::fuzz {
namespace {

// Returning false for empty text is what rejects "" and a lone sign, since the callers strip the
// sign first.
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The last digit always stays, so "000" becomes "0" and not an empty string.
std::string_view without_leading_zeros(std::string_view digits) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  return digits;
}

// Decimal digit strings of equal length order like their numbers.
bool at_most(std::string_view digits, std::string_view limit) {
  digits = without_leading_zeros(digits);
  // A shorter number is smaller only once leading zeros are gone, and limit must come without any.
  // Comparing text of unequal length would go wrong: "99" sorts after "2147483647".
  if (digits.size() != limit.size()) return digits.size() < limit.size();
  return digits <= limit;
}

// Only called once the digits are known to fit.
std::uint64_t value_of(std::string_view digits) {
  std::uint64_t value = 0;
  for (char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
  return value;
}

}  // namespace

bool model_is_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length;
    std::uint32_t code_point;
    std::uint32_t smallest;
    if (lead <= 0x7F) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      // smallest is the lowest code point that needs this many bytes. C0 AF yields 0x2F, below
      // 0x80, and is therefore rejected as overlong further down.
      length = 2, code_point = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, code_point = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, code_point = lead & 0x07, smallest = 0x10000;
    } else {
      return false;  // a continuation byte in lead position, or 0xF8..0xFF
    }
    // This must precede the loop, which reads up to bytes[i + length - 1]. The subtraction cannot
    // wrap, because i is below the size here.
    if (bytes.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each continuation byte adds six low bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      code_point = (code_point << 6) | (next & 0x3F);
    }
    if (code_point < smallest) return false;                         // overlong
    if (code_point >= 0xD800 && code_point <= 0xDFFF) return false;  // surrogate
    if (code_point > 0x10FFFF) return false;
    i += length;
  }
  return true;
}

std::optional<std::uint64_t> model_unsigned(std::string_view text) {
  // Only one sign is removed, so "++1" leaves "+1", which all_digits rejects.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (!all_digits(text)) return std::nullopt;
  if (!at_most(text, "18446744073709551615")) return std::nullopt;
  return static_cast<std::uint64_t>(value_of(without_leading_zeros(text)));
}

std::optional<std::int32_t> model_signed(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (!all_digits(text)) return std::nullopt;
  if (!at_most(text, negative ? "2147483648" : "2147483647")) return std::nullopt;
  // The magnitude can be 2147483648, which an int32 cannot hold. In long long the negation is
  // exact, and the result then fits.
  const auto magnitude = static_cast<long long>(value_of(without_leading_zeros(text)));
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

std::optional<std::int32_t> model_descriptor(std::string_view value) {
  if (!model_is_utf8(value)) return std::nullopt;
  return model_signed(value);
}

ModelOutcome model_parse(const std::vector<std::string>& arguments) {
  // Every entry is examined when reached and not before; the path comes first.
  auto reached = [&](std::size_t index) { return model_is_utf8(arguments[index]); };
  if (arguments.empty()) return ModelMisuse{};  // nothing names --data or --windows
  if (!reached(0)) return ModelNonUtf8{0};

  ModelOptions options;
  bool data_seen = false;
  bool windows_seen = false;
  std::size_t at = 1;
  while (at < arguments.size()) {
    if (!reached(at)) return ModelNonUtf8{at};
    const std::string& name = arguments[at];
    const bool known =
        name == "--data" || name == "--windows" || name == "--threads" || name == "--out" || name == "--repeats";
    if (!known) return ModelMisuse{};
    if (at + 1 == arguments.size()) return ModelMisuse{};
    // The value is examined only after the name proved known and a value exists, so an unknown
    // name followed by malformed bytes is misuse and not a UTF-8 error.
    if (!reached(at + 1)) return ModelNonUtf8{at + 1};
    const std::string& value = arguments[at + 1];
    if (name == "--data") {
      // The value is taken whatever it looks like, even "--windows", and a repeated option
      // replaces the earlier value.
      options.data = value, data_seen = true;
    } else if (name == "--windows") {
      options.windows = value, windows_seen = true;
    } else if (name == "--out") {
      options.out = value;
    } else {
      const std::optional<std::uint64_t> number = model_unsigned(value);
      if (!number) return ModelMisuse{};
      (name == "--threads" ? options.threads : options.repeats) = *number;
    }
    at += 2;
  }
  if (!data_seen || !windows_seen) return ModelMisuse{};
  // Zero is judged on the final values, so "--threads 0 --threads 4" passes with 4 while the
  // reverse order is misuse.
  if (options.threads == 0 || options.repeats == 0) return ModelMisuse{};
  return options;
}

std::vector<std::string> split_at_nul(std::string_view bytes) {
  std::vector<std::string> entries;
  if (bytes.empty()) return entries;
  std::string current;
  for (char c : bytes) {
    if (c == '\0') {
      entries.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  // The last entry has no NUL after it and is added here. Input that ends in a NUL therefore
  // yields an empty last entry: "a\0" gives {"a", ""}.
  entries.push_back(current);
  return entries;
}

}  // namespace zarn::fuzz
