/*
 * Turns two clock readings into a duration, the duration into milliseconds, and these into the
 * text of the report line. The steps are separate pure functions, and both report_line overloads
 * end in the same formatting, so the field order is fixed in one place.
 */
#include "cli/src/lib/report.hpp"

#include <charconv>

#include "base/fatal.hpp"

namespace zarn {

Elapsed elapsed_between(const timespec& start, const timespec& end) {
  std::int64_t seconds = static_cast<std::int64_t>(end.tv_sec) - static_cast<std::int64_t>(start.tv_sec);
  std::int64_t nanoseconds = static_cast<std::int64_t>(end.tv_nsec) - static_cast<std::int64_t>(start.tv_nsec);
  // Borrows one second: from 1.9 s to 3.1 s the raw differences are 2 s and -800000000 ns, which
  // become 1 s and 200000000 ns.
  if (nanoseconds < 0) {
    nanoseconds += 1'000'000'000;
    seconds -= 1;
  }
  // Tested after the borrow, so an end that is earlier within the same second, now at -1 s, also
  // gives zero.
  if (seconds < 0) return {};
  return {static_cast<std::uint64_t>(seconds), static_cast<std::uint32_t>(nanoseconds)};
}

double predict_ms(Elapsed elapsed) {
  return (static_cast<double>(elapsed.seconds) + static_cast<double>(elapsed.nanoseconds) / 1000000000.0) * 1000.0;
}

std::string format_milliseconds(double milliseconds) {
  // std::to_chars with a precision rounds the exact binary value, ties to even,
  // independently of the locale and of the floating-point rounding mode. 400
  // bytes hold the 309 integer digits of the largest double.
  char text[400];
  const auto result = std::to_chars(text, text + sizeof text, milliseconds, std::chars_format::fixed, 3);
  if (result.ec != std::errc{}) fatal("predict_ms does not fit its text buffer");
  return std::string(text, result.ptr);
}

std::string report_line(const ModelSpec& spec, const Options& options, std::uint64_t windows, double milliseconds) {
  return report_line(spec.name, "data=" + options.data, options, windows, milliseconds);
}

std::string report_line(std::string_view name, std::string_view model_fields, const Options& options,
                        std::uint64_t windows, double milliseconds) {
  std::string line(name);
  line += ' ';
  line += model_fields;
  line += " windows=" + std::to_string(windows);
  line += " threads=" + std::to_string(options.threads);
  line += " repeats=" + std::to_string(options.repeats);
  line += " predict_ms=" + format_milliseconds(milliseconds);
  line += '\n';
  return line;
}

}  // namespace zarn
