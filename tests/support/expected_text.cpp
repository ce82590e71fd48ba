/*
 * Holds the expected usage text and matches a report line by comparing its known prefix literally
 * and only the measured time by pattern.
 */
#include "expected_text.hpp"

#include <regex>

namespace zarn::testing {

const std::string DLINEAR_USAGE =
    "usage: zarn-dlinear --data {ETTh1|ETTh2|ETTm1|ETTm2} --windows FILE [--threads T] "
    "[--out FILE] [--repeats R]\n"
    "FILE: raw little-endian f32, n x 336 x 7; output: raw little-endian f32, n x 96 x 7\n";

bool is_report_line(const std::string& text, const std::string& data, std::size_t windows, std::uint64_t threads,
                    std::uint64_t repeats) {
  const std::string prefix = "zarn-dlinear data=" + data + " windows=" + std::to_string(windows) +
                             " threads=" + std::to_string(threads) + " repeats=" + std::to_string(repeats) +
                             " predict_ms=";
  // Accepts "0.125\n" and "12.000\n" but not "012.000\n" or "1.5\n"; regex_match must consume the
  // whole rest, so a second line fails too.
  static const std::regex milliseconds("(0|[1-9][0-9]*)\\.[0-9]{3}\n");
  return text.starts_with(prefix) && std::regex_match(text.substr(prefix.size()), milliseconds);
}

}  // namespace zarn::testing
