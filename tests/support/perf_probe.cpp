/*
 * Tries a tiny real perf run through run_child, because an executable file alone does not show
 * that the kernel lets this process count.
 */
#include "perf_probe.hpp"

#include <unistd.h>

#include "child_process.hpp"

namespace zarn::testing {

std::optional<std::string> perf_unusable() {
  if (::access(PERF_PATH, X_OK) != 0) return std::string("perf is not installed at ") + PERF_PATH;
  const ChildResult probed = run_child(launch_of(PERF_PATH, {"stat", "-e", "task-clock", "--", "/bin/true"}));
  if (!probed.exited || probed.exit_code != 0) return "perf stat refuses to count here: " + probed.err;
  return std::nullopt;
}

}  // namespace zarn::testing
