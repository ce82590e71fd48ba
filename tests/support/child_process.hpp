#pragma once
// Starts a program as a child process with exact control over its argument
// vector, environment and descriptors, and collects what it printed and how
// it ended. Works for any binary, so the same tests can run the real program.

#include <sys/resource.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zarn::testing {

struct Launch {
  std::string program;
  std::vector<std::string> args;     // after the program path
  std::optional<std::string> argv0;  // default: `program`
  // Changes to the inherited environment (nullopt unsets; the last change of a
  // name wins). ZARN_PERF_* and
  // FAKE_MODEL_* are always removed from the inherited part first.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  // Parent descriptor -> descriptor number in the child.
  std::vector<std::pair<int, int>> pass_fds;
  // Descriptors closed in the child just before exec (for example 0, 1, 2).
  std::vector<int> close_fds;
  // Standard error goes here instead of a capture pipe when set.
  std::optional<int> stderr_fd;
  std::optional<rlim_t> address_space_limit;
  std::optional<rlim_t> stack_limit;  // RLIMIT_STACK, also the default size of new threads' stacks
  std::chrono::milliseconds timeout{30000};
};

struct ChildResult {
  bool exited = false;
  int exit_code = -1;      // when exited
  int signal = 0;          // when killed by a signal
  bool timed_out = false;  // killed by the runner after the timeout
  std::string out;
  std::string err;
};

// A launch of `program` with `args` and every other field at its default.
Launch launch_of(const std::string& program, std::vector<std::string> args);

ChildResult run_child(const Launch& launch);

// For failure messages: "exit 1", "signal 6", plus stderr.
std::string describe(const ChildResult& result);

}  // namespace zarn::testing
