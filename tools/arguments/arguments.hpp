#pragma once
// Command-line checks for the helper programs: the same count grammar as the
// main program, one line naming the argument and what it accepts, then the
// usage text, status 2.

#include <cstdint>
#include <string>
#include <string_view>

namespace zarn::tool {

class Arguments {
 public:
  // usage: the synopsis after "usage: ", e.g. "zarn-synth-windows N OUT".
  Arguments(std::string_view program, std::string_view usage) : program_(program), usage_(usage) {}

  // A count within [low, high]; exits with status 2 and says so otherwise.
  std::uint64_t count(std::string_view name, std::string_view text, std::uint64_t low, std::uint64_t high) const;

  // Prints "PROGRAM: WHY" and the usage text, then exits with status 2.
  [[noreturn]] void refuse(std::string_view why) const;

  // Prints "PROGRAM: WHY" and exits with status 1 (a failure, not misuse).
  [[noreturn]] void fail(std::string_view why) const;

 private:
  std::string_view program_;
  std::string_view usage_;
};

// The CPUs this process may run on (its affinity mask; a run under taskset
// gets the CPUs it was given), at least 1.
std::uint64_t usable_cores();

// "1234567" -> "1,234,567".
std::string grouped(std::uint64_t value);

}  // namespace zarn::tool
