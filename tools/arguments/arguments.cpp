/*
 * Parses and range-checks numeric arguments and turns errors into a message on standard error plus
 * an exit status. count hands bad input to refuse, which does not return, so callers can use its
 * result unchecked.
 */
#include "arguments.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "cli/src/lib/control_bytes.hpp"
#include "cli/src/lib/decimal.hpp"
#include "pool/cpu_affinity.hpp"

namespace zarn::tool {

std::uint64_t Arguments::count(std::string_view name, std::string_view text, std::uint64_t low,
                               std::uint64_t high) const {
  const std::optional<std::uint64_t> value = parse_unsigned_decimal(text);
  if (!value || *value < low || *value > high) {
    refuse(std::string(name) + " must be a whole number from " + grouped(low) + " to " + grouped(high) + ", not \"" +
           std::string(text) + "\"");
  }
  return *value;
}

void Arguments::refuse(std::string_view why) const {
  // `why` can quote raw command-line text, so control bytes are escaped before it reaches the
  // terminal.
  const std::string line = escape_control_bytes(std::string(program_) + ": " + std::string(why));
  std::fprintf(stderr, "%s\nusage: %.*s\n", line.c_str(), static_cast<int>(usage_.size()), usage_.data());
  std::exit(2);
}

void Arguments::fail(std::string_view why) const {
  const std::string line = escape_control_bytes(std::string(program_) + ": " + std::string(why));
  std::fprintf(stderr, "%s\n", line.c_str());
  std::exit(1);
}

// The pool's own count, so a helper's default matches what the pool uses
// (the affinity mask at any machine size).
std::uint64_t usable_cores() { return zarn::pool::usable_cpus(); }

std::string grouped(std::uint64_t value) {
  std::string digits = std::to_string(value);
  // Works from the right: "1234567" becomes "1234,567", then "1,234,567". Stopping at i = 3 keeps
  // "123456" from gaining a leading comma.
  for (std::size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
  return digits;
}

}  // namespace zarn::tool
