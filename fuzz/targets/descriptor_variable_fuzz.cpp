// A control-channel variable as the program reads it: the value goes through
// the real environment (so it ends at its first NUL, as any environment value
// does) and back through fd_from_env, against the UTF-8 and number models.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "cli/src/lib/perf_control.hpp"
#include "grammar_oracles.hpp"
#include "mismatch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string value = bytes.substr(0, bytes.find('\0'));
  const char* name = "ZARN_FUZZ_DESCRIPTOR";
  if (::setenv(name, value.c_str(), 1) != 0) std::abort();
  const std::optional<std::int32_t> harness = zarn::fd_from_env(name);
  const std::optional<std::int32_t> model = zarn::fuzz::model_descriptor(value);
  if (harness != model) {
    auto shown = [](const std::optional<std::int32_t>& fd) { return fd ? std::to_string(*fd) : std::string("absent"); };
    zarn::fuzz::report_mismatch(value, shown(harness), shown(model));
  }
  // An unset variable is absent whatever its last value was.
  ::unsetenv(name);
  if (zarn::fd_from_env(name)) zarn::fuzz::report_mismatch(value, "present after unsetenv", "absent");
  return 0;
}
