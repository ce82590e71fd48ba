// Memory and thread exhaustion under an address-space limit (RLIMIT_AS; the
// tests run as root, where RLIMIT_NPROC does not bind, and RLIMIT_AS holds for
// everyone). Sanitizer runtimes reserve far more address space than any such
// limit allows, so these run in plain builds only.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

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

// A fatal error on a non-blocking standard error that is full when it is
// written: a reader that drains the pipe late still gets the whole message; one
// that never drains it does not keep the dying process alive.
TEST(ResourceLimits, FatalMessageWaitsForAFullNonBlockingStandardErrorButNotForever) {
  if (SANITIZED) GTEST_SKIP() << "sanitizer runtimes need more address space than the limit";
  ScratchDir dir;
  const std::string windows = sparse_windows(dir, 200000);
  const std::regex expected(
      "fatal error at cli/src/lib/files\\.cpp:[0-9]+:[0-9]+:\n"
      "memory allocation of " +
      std::to_string(200000u * WINDOW_BYTES) + " bytes failed\n");
  const struct {
    std::chrono::milliseconds drain_after;  // zero: never drained while the program runs
  } cases[] = {{std::chrono::milliseconds(300)}, {std::chrono::milliseconds(0)}};
  for (const auto& c : cases) {
    const bool drained_late = c.drain_after.count() > 0;
    SCOPED_TRACE(drained_late ? "drained after 0.3 s" : "never drained");
    Pipe err;
    const std::size_t filler = err.fill();
    set_nonblocking(err.write_end(), true);
    std::string drained;
    std::thread drainer([&] {
      if (drained_late) {
        std::this_thread::sleep_for(c.drain_after);
        drained = err.read_all();
      }
    });
    Launch launch = launch_of(real_program(), {"--data", "ETTh1", "--windows", windows});
    launch.address_space_limit = 512 * MiB;
    launch.stderr_fd = err.write_end();
    launch.timeout = std::chrono::seconds(30);
    const auto start = std::chrono::steady_clock::now();
    const ChildResult result = run_child(launch);
    const auto took = std::chrono::steady_clock::now() - start;
    err.close_write_end();
    drainer.join();
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.signal, SIGABRT) << describe(result);
    if (drained_late) {
      ASSERT_GE(drained.size(), filler);
      EXPECT_TRUE(std::regex_match(drained.substr(filler), expected)) << drained.substr(filler);
    } else {
      EXPECT_GE(took, std::chrono::seconds(4)) << "gave up on the message without waiting";
      EXPECT_LT(took, std::chrono::seconds(15)) << "waited on a reader that never drains";
    }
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
