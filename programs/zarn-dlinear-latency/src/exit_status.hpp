#pragma once
// The program's exit statuses; README lists them.

namespace zarn::latency {

inline constexpr int STATUS_PASS = 0;  // PASS, or no bound to judge against
inline constexpr int STATUS_ERROR = 1;
inline constexpr int STATUS_MISUSE = 2;
inline constexpr int STATUS_FAIL = 3;
inline constexpr int STATUS_INVALID = 4;
inline constexpr int STATUS_INTERRUPTED = 130;  // SIGINT: the partial summary was printed

}  // namespace zarn::latency
