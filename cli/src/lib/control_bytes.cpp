#include "control_bytes.hpp"

namespace zarn {

std::string escape_control_bytes(std::string_view text) {
  constexpr char HEX[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      escaped += c;
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\t') {
      escaped += "\\t";
    } else if (c == '\r') {
      escaped += "\\r";
    } else {
      escaped += "\\x";
      escaped += HEX[byte >> 4];
      escaped += HEX[byte & 0xF];
    }
  }
  return escaped;
}

}  // namespace zarn
