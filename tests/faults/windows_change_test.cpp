// A windows file that changes between the size query and the read. The test
// copy of the program stops right after its size query (ZARN_FAULT_PAUSE_FDS)
// until the test has cut or extended the file; a pipe given a size
// (ZARN_FAULT_SIZE) shows that nothing past that size is consumed.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fault_support.hpp"
#include "pipe.hpp"

namespace zarn::testing {
namespace {

// Runs the test copy on `windows_file`; `change` runs while it waits between
// its size query and its read.
ChildResult run_changing(const std::string& windows_file, const std::string& out, const std::function<void()>& change) {
  Pipe paused;
  Pipe resume;
  Launch launch = launch_of(faults_program(), {"--data", "ETTh1", "--windows", windows_file, "--out", out});
  launch.pass_fds = {{paused.write_end(), 80}, {resume.read_end(), 81}};
  launch.env = {{"ZARN_FAULT_PAUSE_FDS", "80,81"}};
  std::thread test_side([&] {
    char byte;
    if (::read(paused.read_end(), &byte, 1) != 1) return;  // the program never got there
    change();
    resume.write_text("r");
  });
  const ChildResult result = run_child(launch);
  paused.close_write_end();
  test_side.join();
  return result;
}

TEST(WindowsFileChanges, CutShortAfterTheSizeQueryFailsToFillTheBuffer) {
  ScratchDir dir;
  const std::string bytes = window_bytes(3);
  const std::string out = dir.file("out.bin");
  for (std::uintmax_t cut : {std::uintmax_t{0}, 2 * WINDOW_BYTES + 100, 3 * WINDOW_BYTES - 1}) {
    const std::string w = dir.write("w.bin", bytes);
    const ChildResult result = run_changing(w, out, [&] { std::filesystem::resize_file(w, cut); });
    EXPECT_TRUE(result.exited && result.exit_code == 1) << describe(result);
    EXPECT_EQ(result.err, "error: " + w + ": failed to fill whole buffer\n") << "cut to " << cut;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

TEST(WindowsFileChanges, GrownAfterTheSizeQueryIsReadOnlyToTheFirstSize) {
  ScratchDir dir;
  const std::string bytes = window_bytes(5);
  const std::string first_three = bytes.substr(0, 3 * WINDOW_BYTES);
  const std::string expected = quiet_forecasts(dir, dir.write("three.bin", first_three));
  const std::string w = dir.write("w.bin", first_three);
  const std::string out = dir.file("out.bin");
  const ChildResult result = run_changing(
      w, out, [&] { std::ofstream(w, std::ios::binary | std::ios::app) << bytes.substr(3 * WINDOW_BYTES); });
  EXPECT_TRUE(result.exited && result.exit_code == 0) << describe(result);
  EXPECT_TRUE(is_report_line(result.err, "ETTh1", 3, 1, 1)) << result.err;
  EXPECT_TRUE(read_file(out) == expected);
}

TEST(WindowsFileChanges, NothingPastTheSizeIsTakenFromAPipe) {
  ScratchDir dir;
  const std::string bytes = window_bytes(4);
  const std::string expected = quiet_forecasts(dir, dir.write("three.bin", bytes.substr(0, 3 * WINDOW_BYTES)));
  const std::string out = dir.file("out.bin");
  const struct {
    std::size_t sent;
    bool complete;
  } cases[] = {{4 * WINDOW_BYTES, true}, {3 * WINDOW_BYTES - 1, false}};
  for (const auto& c : cases) {
    std::filesystem::remove(out);
    Pipe windows;  // the test keeps its read end: the leftover stays readable
    windows.write_text(bytes.substr(0, c.sent));
    windows.close_write_end();
    Launch launch = launch_of(faults_program(), {"--data", "ETTh1", "--windows", "/proc/self/fd/70", "--out", out});
    launch.pass_fds = {{windows.read_end(), 70}};
    launch.env = {{"ZARN_FAULT_SIZE", std::to_string(3 * WINDOW_BYTES)}};
    const ChildResult result = run_child(launch);
    if (c.complete) {
      EXPECT_TRUE(result.exited && result.exit_code == 0) << describe(result);
      EXPECT_TRUE(is_report_line(result.err, "ETTh1", 3, 1, 1)) << result.err;
      EXPECT_TRUE(read_file(out) == expected);
      EXPECT_TRUE(windows.read_all() == bytes.substr(3 * WINDOW_BYTES)) << "bytes past the size were read";
    } else {
      EXPECT_TRUE(result.exited && result.exit_code == 1) << describe(result);
      EXPECT_EQ(result.err, "error: /proc/self/fd/70: failed to fill whole buffer\n");
      EXPECT_FALSE(std::filesystem::exists(out));
    }
  }
}

}  // namespace
}  // namespace zarn::testing
