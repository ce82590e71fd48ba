// Forecast writes that stop part way: a file-size limit (the kernel accepts
// the bytes up to the limit, then refuses) and a write call that accepts
// nothing. The report line comes first; the file holds exactly what was
// accepted, byte for byte the start of the forecasts. And a close that fails
// after every byte was accepted, as network and quota-limited file systems
// report deferred write errors.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>

#include "fault_support.hpp"

namespace zarn::testing {
namespace {

constexpr std::size_t LIMIT = 5000;  // inside the second forecast window

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size() - 1) + 1;
    result.push_back(text.substr(start, end - start));
    start = end;
  }
  return result;
}

TEST(ForecastWrite, FileSizeLimitMidWrite) {
  if (::access("/usr/bin/prlimit", X_OK) != 0 || ::access("/usr/bin/env", X_OK) != 0) {
    GTEST_SKIP() << "needs /usr/bin/prlimit and /usr/bin/env";
  }
  ScratchDir dir;
  const std::string w = dir.write("w.bin", window_bytes(3));
  const std::string expected = quiet_forecasts(dir, w);
  const std::string out = dir.file("out.bin");
  const std::string limit = std::to_string(LIMIT);
  const std::vector<std::string> program = {real_program(), "--data", "ETTh1", "--windows", w, "--out", out};
  auto launched = [&](std::vector<std::string> launcher) {
    launcher.insert(launcher.end(), program.begin(), program.end());
    const std::string path = launcher.front();
    launcher.erase(launcher.begin());
    return launch_of(path, launcher);
  };

  // SIGXFSZ ignored by whoever started the program (ignoring survives exec):
  // the write past the limit fails with EFBIG.
  ChildResult result = run_child(
      launched({"/usr/bin/env", "--ignore-signal=XFSZ", "/usr/bin/prlimit", "--fsize=" + limit + ":" + limit, "--"}));
  EXPECT_TRUE(result.exited && result.exit_code == 1) << describe(result);
  auto err = lines(result.err);
  ASSERT_EQ(err.size(), 2u) << result.err;
  EXPECT_TRUE(is_report_line(err[0], "ETTh1", 3, 1, 1)) << err[0];
  EXPECT_EQ(err[1], "error: " + out + ": File too large (os error 27)\n");
  EXPECT_TRUE(read_file(out) == expected.substr(0, LIMIT));

  // With the default disposition the kernel's SIGXFSZ ends the process, which
  // takes no signal but SIGPIPE out of its default: no message after the report.
  std::filesystem::remove(out);
  result = run_child(launched({"/usr/bin/prlimit", "--fsize=" + limit + ":" + limit, "--"}));
  EXPECT_EQ(result.signal, SIGXFSZ) << describe(result);
  EXPECT_TRUE(is_report_line(result.err, "ETTh1", 3, 1, 1)) << result.err;
  EXPECT_TRUE(read_file(out) == expected.substr(0, LIMIT));
}

TEST(ForecastWrite, WriteAcceptingNothing) {
  ScratchDir dir;
  const std::string w = dir.write("w.bin", window_bytes(3));
  const std::string expected = quiet_forecasts(dir, w);
  const std::string out = dir.file("out.bin");
  for (std::size_t accepted : {std::size_t{0}, LIMIT}) {
    Launch launch = launch_of(faults_program(), {"--data", "ETTh1", "--windows", w, "--out", out});
    launch.env = {{"ZARN_FAULT_STALL_PATH", out}, {"ZARN_FAULT_STALL_AFTER", std::to_string(accepted)}};
    const ChildResult result = run_child(launch);
    EXPECT_TRUE(result.exited && result.exit_code == 1) << describe(result);
    const auto err = lines(result.err);
    ASSERT_EQ(err.size(), 2u) << result.err;
    EXPECT_TRUE(is_report_line(err[0], "ETTh1", 3, 1, 1)) << err[0];
    EXPECT_EQ(err[1], "error: " + out + ": failed to write whole buffer\n");
    EXPECT_TRUE(read_file(out) == expected.substr(0, accepted)) << accepted;
  }
}

TEST(ForecastWrite, FailedCloseIsAnError) {
  ScratchDir dir;
  const std::string w = dir.write("w.bin", window_bytes(3));
  const std::string expected = quiet_forecasts(dir, w);
  const std::string out = dir.file("out.bin");
  const struct {
    int error;
    std::string line;  // after the report line; empty: none, status 0
  } cases[] = {
      {ENOSPC, "No space left on device (os error 28)"},
      {EDQUOT, "Disk quota exceeded (os error 122)"},
      {EIO, "Input/output error (os error 5)"},
      // On Linux the descriptor is closed even so: nothing is known to be lost.
      {EINTR, ""},
  };
  for (const auto& c : cases) {
    // The file exists before the run, so that the hook can recognise it.
    dir.write("out.bin", "");
    Launch launch = launch_of(faults_program(), {"--data", "ETTh1", "--windows", w, "--out", out});
    launch.env = {{"ZARN_FAULT_CLOSE_PATH", out}, {"ZARN_FAULT_CLOSE_ERRNO", std::to_string(c.error)}};
    const ChildResult result = run_child(launch);
    const auto err = lines(result.err);
    ASSERT_EQ(err.size(), c.line.empty() ? 1u : 2u) << result.err;
    EXPECT_TRUE(is_report_line(err[0], "ETTh1", 3, 1, 1)) << err[0];
    if (c.line.empty()) {
      EXPECT_TRUE(result.exited && result.exit_code == 0) << describe(result);
    } else {
      EXPECT_TRUE(result.exited && result.exit_code == 1) << describe(result);
      EXPECT_EQ(err[1], "error: " + out + ": " + c.line + "\n");
    }
    EXPECT_TRUE(read_file(out) == expected) << c.error;
  }
}

}  // namespace
}  // namespace zarn::testing
