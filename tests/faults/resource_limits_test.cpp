// Memory and thread exhaustion under an address-space limit (RLIMIT_AS; the
// tests run as root, where RLIMIT_NPROC does not bind, and RLIMIT_AS holds for
// everyone). Sanitizer runtimes reserve far more address space than any such
// limit allows, so these run in plain builds only.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>

#include "fault_support.hpp"

namespace zarn::testing {
namespace {

constexpr rlim_t MiB = 1u << 20;

#if defined(ZARN_SANITIZED_BUILD)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

// A windows file of `windows` zero windows that takes no disk space.
std::string sparse_windows(const ScratchDir& dir, std::uintmax_t windows) {
  const std::string path = dir.file("sparse-" + std::to_string(windows) + ".bin");
  { std::ofstream create(path); }
  std::filesystem::resize_file(path, windows * WINDOW_BYTES);
  return path;
}

TEST(ResourceLimits, ArraysThatCannotBeAllocatedAbortWithTheirSize) {
  if (SANITIZED) GTEST_SKIP() << "sanitizer runtimes need more address space than the limit";
  ScratchDir dir;
  const std::string out = dir.file("out.bin");
  const struct {
    std::uintmax_t windows;
    rlim_t limit;
    std::string site;      // where the failing allocation is asked for
    std::uintmax_t bytes;  // its size
  } cases[] = {
      // The input array alone is far beyond the limit.
      {200000, 512 * MiB, "files", 200000u * WINDOW_BYTES},
      // The input array (217 MiB) fits, the output array (62 MiB) on top does not.
      {24200, 256 * MiB, "run", 24200u * FORECAST_BYTES},
  };
  for (const auto& c : cases) {
    Launch launch =
        launch_of(real_program(), {"--data", "ETTh1", "--windows", sparse_windows(dir, c.windows), "--out", out});
    launch.address_space_limit = c.limit;
    const ChildResult result = run_child(launch);
    EXPECT_EQ(result.signal, SIGABRT) << describe(result);
    const std::regex expected("fatal error at cli/src/lib/" + c.site +
                              "\\.cpp:[0-9]+:[0-9]+:\n"
                              "memory allocation of " +
                              std::to_string(c.bytes) + " bytes failed\n");
    EXPECT_TRUE(std::regex_match(result.err, expected)) << result.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

TEST(ResourceLimits, WorkerThreadsThatCannotStartEndTheRunPromptly) {
  if (SANITIZED) GTEST_SKIP() << "sanitizer runtimes need more address space than the limit";
  ScratchDir dir;
  const std::string w = dir.write("w.bin", window_bytes(1));
  const std::string out = dir.file("out.bin");
  const struct {
    std::string threads;
    rlim_t limit;
    std::string started;  // the count in the message
  } cases[] = {
      // About 30 stacks of 8 MiB fit, then creation fails; the count asked
      // for is capped at 65535 before anything starts.
      {"100000", 256 * MiB, "65535"},
      {"65535", 256 * MiB, "65535"},
      // Not even the first stack fits.
      {"2", 12 * MiB, "2"},
  };
  for (const auto& c : cases) {
    Launch launch =
        launch_of(real_program(), {"--data", "ETTh1", "--windows", w, "--threads", c.threads, "--out", out});
    launch.address_space_limit = c.limit;
    launch.timeout = std::chrono::seconds(20);
    const auto start = std::chrono::steady_clock::now();
    const ChildResult result = run_child(launch);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(result.timed_out);
    EXPECT_TRUE(result.exited && result.exit_code == 1) << describe(result);
    EXPECT_EQ(result.err,
              "error: cannot start " + c.started + " worker threads: Resource temporarily unavailable (os error 11)\n");
    EXPECT_LT(took, std::chrono::seconds(10)) << "the threads already started held the exit up";
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

}  // namespace
}  // namespace zarn::testing
