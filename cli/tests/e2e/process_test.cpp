// Process-level behaviour: closed standard descriptors at start, and a
// standard error that cannot be written.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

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

}  // namespace
}  // namespace zarn::testing
