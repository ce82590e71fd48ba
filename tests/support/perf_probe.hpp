#pragma once
// Whether perf stat can count on this machine, for tests that need the real tool.

#include <optional>
#include <string>

namespace zarn::testing {

inline constexpr const char* PERF_PATH = "/usr/bin/perf";

// Why `perf stat` cannot be used here (not installed, or it refuses to count,
// for example under a strict perf_event_paranoid), or nothing when it can.
std::optional<std::string> perf_unusable();

}  // namespace zarn::testing
