#pragma once
// A disagreement between the harness and the grammar oracle: print the input and
// both answers, then abort so that the fuzzer keeps the input as a finding.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace zarn::fuzz {

inline std::string printable(std::string_view bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      text += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      text += escaped;
    }
  }
  return text;
}

[[noreturn]] inline void report_mismatch(std::string_view input, const std::string& harness, const std::string& model) {
  std::fprintf(stderr, "mismatch on input \"%s\"\n  harness: %s\n  model:   %s\n", printable(input).c_str(),
               harness.c_str(), model.c_str());
  std::abort();
}

}  // namespace zarn::fuzz
