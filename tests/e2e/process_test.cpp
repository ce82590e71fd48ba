// Process-level behaviour: closed standard descriptors at start, a standard
// error that cannot be written, and one that is non-blocking and full.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "e2e_support.hpp"

namespace zarn::testing {
namespace {

TEST(HarnessProcess, RunsNormallyWithStandardDescriptorsClosed) {
  ScratchDir dir;
  const std::string w = make_windows(dir, 2);
  const std::vector<std::vector<int>> cases = {{0}, {1}, {2}, {0, 1}, {0, 1, 2}};
  for (const auto& closed : cases) {
    const std::string out = dir.file("out.bin");
    std::filesystem::remove(out);
    Launch launch = launch_of(program_under_test(), {"--data", "ETTh1", "--windows", w, "--out", out});
    launch.close_fds = closed;
    const ChildResult result = run_child(launch);
    // Had the descriptors stayed closed, the windows or forecast file would
    // have taken number 2 and the report line would have failed or landed in it.
    EXPECT_TRUE(result.exited && result.exit_code == 0) << describe(result);
    EXPECT_EQ(std::filesystem::file_size(out), 2 * OUTPUT_BYTES) << "case " << &closed - cases.data();
    const bool stderr_closed = std::find(closed.begin(), closed.end(), 2) != closed.end();
    if (stderr_closed) {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_TRUE(is_report_line(result.err, "ETTh1", 2, 1, 1)) << result.err;
    }
  }
}

TEST(HarnessProcess, UnwritableStandardErrorStopsTheRunWithStatus1) {
  ScratchDir dir;
  const std::string w = make_windows(dir, 1);
  const std::string out = dir.file("out.bin");
  const std::vector<std::vector<std::string>> cases = {
      {"--data", "ETTh1", "--windows", w, "--out", out},  // the report line fails
      {"--bogus"},                                        // the usage text fails
      {"--data", "bogus", "--windows", w},                // an error line fails
  };
  for (const auto& args : cases) {
    Pipe gone;
    gone.close_read_end();
    Launch launch = launch_of(program_under_test(), args);
    launch.stderr_fd = gone.write_end();
    const ChildResult result = run_child(launch);
    // SIGPIPE is ignored, so the failed write shows up as EPIPE, not as a death.
    EXPECT_TRUE(result.exited && result.exit_code == 1) << describe(result);
    EXPECT_EQ(result.out, "");
  }
  // The run stopped at the report line: no forecast file was written.
  EXPECT_FALSE(std::filesystem::exists(out));

  Launch full = launch_of(program_under_test(), {"--data", "ETTh1", "--windows", w});
  const int dev_full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(dev_full, 0);
  full.stderr_fd = dev_full;
  const ChildResult result = run_child(full);
  ::close(dev_full);
  EXPECT_TRUE(result.exited && result.exit_code == 1) << describe(result);
}

TEST(HarnessProcess, NonBlockingStandardErrorFullForAMomentLosesNothing) {
  // What event-loop parents hand down: an O_NONBLOCK pipe. Full when the
  // program writes, drained 0.3 s later: EAGAIN means wait, not fail.
  ScratchDir dir;
  const std::string w = make_windows(dir, 2);
  const std::string out = dir.file("out.bin");
  const std::string missing = dir.file("missing.bin");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string text;  // empty: the report line
  } cases[] = {
      {{"--data", "ETTh1", "--windows", w, "--out", out}, 0, ""},
      {{"--data", "ETTh1", "--windows", missing},
       1,
       "error: " + missing + ": No such file or directory (os error 2)\n"},
      {{"--bogus"}, 2, DLINEAR_USAGE},
  };
  for (const auto& c : cases) {
    Pipe err;
    const std::size_t filler = err.fill();
    set_nonblocking(err.write_end(), true);
    std::string drained;
    std::thread drainer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      drained = err.read_all();
    });
    Launch launch = launch_of(program_under_test(), c.args);
    launch.stderr_fd = err.write_end();
    const ChildResult result = run_child(launch);
    err.close_write_end();
    drainer.join();
    EXPECT_TRUE(result.exited && result.exit_code == c.status) << describe(result);
    ASSERT_GE(drained.size(), filler);
    EXPECT_EQ(drained.substr(0, filler), std::string(filler, 'f'));
    const std::string printed = drained.substr(filler);
    if (c.text.empty()) {
      EXPECT_TRUE(is_report_line(printed, "ETTh1", 2, 1, 1)) << printed;
      EXPECT_EQ(std::filesystem::file_size(out), 2 * OUTPUT_BYTES);
    } else {
      EXPECT_EQ(printed, c.text);
    }
  }
}

}  // namespace
}  // namespace zarn::testing
