// The windows file and the forecast file, through the program.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "e2e_support.hpp"

namespace zarn::testing {
namespace {

// 9408 is the size of one window, 2352 floats of 4 bytes.
std::string size_error(const std::string& path, std::uintmax_t size) {
  return "error: " + path + ": size " + std::to_string(size) + " is not a positive multiple of 9408\n";
}

TEST(HarnessFiles, WindowCountFollowsFromTheFileSize) {
  ScratchDir dir;
  for (std::size_t windows : {1, 2, 5}) {
    // Each round writes the same default file name again, which is why a single directory entry is
    // expected after the loop.
    const std::string w = make_windows(dir, windows);
    const ChildResult result = run_child(launch_of(program_under_test(), {"--data", "ETTh1", "--windows", w}));
    EXPECT_TRUE(result.exited && result.exit_code == 0) << describe(result);
    EXPECT_TRUE(is_report_line(result.err, "ETTh1", windows, 1, 1)) << result.err;
  }
  // Without --out nothing but the windows file exists afterwards.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(HarnessFiles, WindowsFileOfAWrongSizeIsRefused) {
  ScratchDir dir;
  // 0 is a multiple of 9408 too, so the empty file tests the word "positive". "one-less" has 18812
  // bytes: whole floats, but one short of two windows. /dev/zero would deliver data without end,
  // so it must be refused by its reported size.
  const struct {
    std::string path;
    std::uintmax_t size;
  } cases[] = {
      {dir.write("empty", ""), 0},
      {dir.write("one-more", std::string(INPUT_BYTES + 1, 'x')), INPUT_BYTES + 1},
      {dir.write("one-less", std::string(2 * INPUT_BYTES - 4, 'x')), 2 * INPUT_BYTES - 4},
      {dir.write("float", std::string(4, 'x')), 4},
      {"/dev/zero", 0},  // character devices report size 0
  };
  for (const auto& c : cases) {
    const ChildResult result = run_child(launch_of(program_under_test(), {"--data", "ETTh1", "--windows", c.path}));
    EXPECT_TRUE(result.exited && result.exit_code == 1) << describe(result);
    EXPECT_EQ(result.err, size_error(c.path, c.size));
    EXPECT_EQ(result.out, "");
  }
}

TEST(HarnessFiles, WindowsFileThatCannotBeOpened) {
  ScratchDir dir;
  const std::string missing = dir.file("missing.bin");
  const ChildResult result = run_child(launch_of(program_under_test(), {"--data", "ETTh1", "--windows", missing}));
  EXPECT_TRUE(result.exited && result.exit_code == 1) << describe(result);
  EXPECT_EQ(result.err, "error: " + missing + ": No such file or directory (os error 2)\n");
}

TEST(HarnessFiles, DirectoryAsWindowsFile) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.path() / "sub");
  const std::string sub = dir.file("sub");
  struct stat status {};
  ASSERT_EQ(::stat(sub.c_str(), &status), 0);
  const auto size = static_cast<std::uintmax_t>(status.st_size);
  const ChildResult result = run_child(launch_of(program_under_test(), {"--data", "ETTh1", "--windows", sub}));
  EXPECT_TRUE(result.exited && result.exit_code == 1) << describe(result);
  // The size of a directory depends on the file system. If it happens to be a positive multiple of
  // 9408 the size check passes and reading fails instead; a size of 4096, for example, gives the
  // size error.
  if (size != 0 && size % INPUT_BYTES == 0) {
    EXPECT_EQ(result.err, "error: " + sub + ": Is a directory (os error 21)\n");
  } else {
    EXPECT_EQ(result.err, size_error(sub, size));
  }
}

TEST(HarnessFiles, NamedPipeWithoutWriterDoesNotHang) {
  ScratchDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Launch launch = launch_of(program_under_test(), {"--data", "ETTh1", "--windows", fifo});
  // Opening a FIFO for reading normally blocks until a writer appears. The timeout turns such a
  // hang into a failed check.
  launch.timeout = std::chrono::seconds(10);
  const ChildResult result = run_child(launch);
  EXPECT_FALSE(result.timed_out);
  EXPECT_TRUE(result.exited && result.exit_code == 1) << describe(result);
  EXPECT_EQ(result.err, size_error(fifo, 0));
}

TEST(HarnessFiles, NamedPipeAsWindowsFileDoesNotHang) {
  ScratchDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A writer is present, as when a producer feeds the pipe; the size check
  // refuses the pipe before anything is read from it.
  const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  Launch launch = launch_of(program_under_test(), {"--data", "ETTh1", "--windows", fifo});
  launch.timeout = std::chrono::seconds(10);
  const ChildResult result = run_child(launch);
  ::close(writer);
  EXPECT_FALSE(result.timed_out);
  EXPECT_TRUE(result.exited && result.exit_code == 1) << describe(result);
  EXPECT_EQ(result.err, size_error(fifo, 0));
}

TEST(HarnessFiles, ForecastFileHoldsExactlyTheForecasts) {
  ScratchDir dir;
  const std::string w = make_windows(dir, 3);
  const std::string out = dir.file("out.bin");
  // An existing longer file is truncated; its mode is kept.
  dir.write("out.bin", std::string(100000, 'z'));
  // Set explicitly so that the mode check at the end does not depend on the umask.
  ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
  const ChildResult result =
      run_child(launch_of(program_under_test(), {"--data", "ETTh1", "--windows", w, "--out", out}));
  EXPECT_TRUE(result.exited && result.exit_code == 0) << describe(result);
  EXPECT_TRUE(is_report_line(result.err, "ETTh1", 3, 1, 1)) << result.err;
  EXPECT_EQ(result.out, "");
  // 3 x 2688 = 8064 bytes; without truncation the old 100000 would remain.
  EXPECT_EQ(std::filesystem::file_size(out), 3 * OUTPUT_BYTES);
  EXPECT_EQ(std::filesystem::status(out).permissions() & std::filesystem::perms::all, std::filesystem::perms(0640));
}

TEST(HarnessFiles, ForecastFileMayReplaceTheWindowsFile) {
  ScratchDir dir;
  const std::string w = make_windows(dir, 4);
  const ChildResult result =
      run_child(launch_of(program_under_test(), {"--data", "ETTh1", "--windows", w, "--out", w}));
  EXPECT_TRUE(result.exited && result.exit_code == 0) << describe(result);
  EXPECT_TRUE(is_report_line(result.err, "ETTh1", 4, 1, 1)) << result.err;
  // The file shrinks from 37632 to 10752 bytes. The contents are not compared, because the program
  // under test may be one whose forecast the test cannot compute.
  EXPECT_EQ(std::filesystem::file_size(w), 4 * OUTPUT_BYTES);
}

TEST(HarnessFiles, ForecastWriteFailuresComeAfterTheReportLine) {
  ScratchDir dir;
  const std::string w = make_windows(dir, 2);
  const std::string nowhere = dir.file("no/such/dir/out.bin");
  // /dev/full can be opened but fails every write, while the other two paths already fail on
  // opening. All three must look the same from outside: report line first, then the error.
  const struct {
    std::string out;
    std::string error;
  } cases[] = {
      {"/dev/full", "error: /dev/full: No space left on device (os error 28)\n"},
      {nowhere, "error: " + nowhere + ": No such file or directory (os error 2)\n"},
      {dir.path().string(), "error: " + dir.path().string() + ": Is a directory (os error 21)\n"},
  };
  for (const auto& c : cases) {
    const ChildResult result =
        run_child(launch_of(program_under_test(), {"--data", "ETTh1", "--windows", w, "--out", c.out}));
    EXPECT_TRUE(result.exited && result.exit_code == 1) << describe(result);
    const auto lines = lines_of(result.err);
    // Must be an ASSERT, as the checks below index both lines.
    ASSERT_EQ(lines.size(), 2u) << result.err;
    EXPECT_TRUE(is_report_line(lines[0], "ETTh1", 2, 1, 1)) << lines[0];
    EXPECT_EQ(lines[1], c.error);
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace
}  // namespace zarn::testing
