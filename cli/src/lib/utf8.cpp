/*
 * Checks text as UTF-8 by stepping from one sequence to the next, where a length of 0 marks a
 * malformed or cut-off sequence.
 */
#include "cli/src/lib/utf8.hpp"

#include <cstddef>

namespace zarn {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

// `at` must be below bytes.size(), as the lead byte is read unchecked.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  if (lead < 0x80) return 1;
  std::size_t length;
  // Range allowed for the second byte; it rules out overlong forms,
  // surrogates and code points past U+10FFFF in one test.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // For example E0 80 80 is refused because 80 lies below A0.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Comes before the reads of the following bytes, which it keeps inside the view.
  if (bytes.size() - at < length) return 0;
  const auto second = static_cast<unsigned char>(bytes[at + 1]);
  if (second < low || second > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (!is_continuation(static_cast<unsigned char>(bytes[at + k]))) return 0;
  }
  return length;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = utf8_sequence_length(bytes, i);
    // Must precede the step below, since adding 0 would loop forever.
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace zarn
