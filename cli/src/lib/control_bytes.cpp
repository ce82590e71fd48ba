/*
 * Copies text one UTF-8 sequence at a time, replacing control characters and malformed bytes with
 * visible escapes and passing other sequences through whole.
 */
#include "cli/src/lib/control_bytes.hpp"

#include "cli/src/lib/utf8.hpp"

namespace zarn {
namespace {

void append_hex_escape(std::string& out, unsigned char byte) {
  constexpr char HEX[] = "0123456789abcdef";
  out += "\\x";
  out += HEX[byte >> 4];
  out += HEX[byte & 0xF];
}

// U+0080..U+009F, encoded as 0xC2 0x80..0x9F: terminals may obey them (U+009B
// is a one-character CSI).
bool is_c1_control(std::string_view sequence) {
  // Only the upper bound needs testing: in a valid two-byte sequence the second byte is at least
  // 0x80.
  return sequence.size() == 2 && static_cast<unsigned char>(sequence[0]) == 0xC2 &&
         static_cast<unsigned char>(sequence[1]) <= 0x9F;
}

}  // namespace

std::string escape_control_bytes(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8_sequence_length(text, i);
    // A length of 0 marks a malformed byte, taken alone so that the loop still advances and
    // decoding resumes at the next byte.
    const std::string_view sequence = text.substr(i, length == 0 ? 1 : length);
    i += sequence.size();
    const auto byte = static_cast<unsigned char>(sequence[0]);
    if (length == 0 || is_c1_control(sequence)) {
      for (const char c : sequence) append_hex_escape(escaped, static_cast<unsigned char>(c));
    } else if (length > 1 || (byte >= 0x20 && byte != 0x7F)) {
      escaped += sequence;
    } else if (byte == '\n') {
      escaped += "\\n";
    } else if (byte == '\t') {
      escaped += "\\t";
    } else if (byte == '\r') {
      escaped += "\\r";
    } else {
      append_hex_escape(escaped, byte);
    }
  }
  return escaped;
}

}  // namespace zarn
