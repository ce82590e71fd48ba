// The windows and forecast files in process, with the read and write system
// calls replaced where a fault has to strike at a given moment.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "cli/src/lib/files.hpp"
#include "scratch.hpp"

namespace zarn {
namespace {

using ::testing::ExitedWithCode;
using testing::ScratchDir;

// Floats in one window: 336 x 7, the shape given in the usage text.
constexpr std::uint64_t INPUT = 2352;

TEST(ReadWindows, LoadsEveryWindowBitForBit) {
  ScratchDir dir;
  std::vector<float> values = testing::sample_windows(2, INPUT);
  // Two patterns that a float conversion or calculation could change: a signaling NaN may turn
  // quiet, and a subnormal may be flushed to zero.
  values[5] = std::bit_cast<float>(0x7F800001u);  // signaling NaN
  values[6] = std::bit_cast<float>(0x80000001u);  // negative subnormal
  const std::string path = dir.write("w.bin", testing::bytes_of(values));
  const Windows windows = read_windows(path, INPUT);
  ASSERT_EQ(windows.count, 2u);
  // memcmp is needed because a NaN compares unequal to itself, so comparing floats would fail even
  // on a perfect copy.
  EXPECT_EQ(std::memcmp(windows.values, values.data(), values.size() * sizeof(float)), 0);
}

// Appends or cuts the file right after its size was taken, then reads.
std::string file_being_read;

// Adds one more window, 2352 x 4 = 9408 bytes, on each call and then does the real read.
ssize_t read_after_growth(int fd, void* buffer, std::size_t count) {
  const int appender = ::open(file_being_read.c_str(), O_WRONLY | O_APPEND);
  const std::string extra(INPUT * 4, '\x7f');
  // A failed setup aborts, so it cannot pass for a result of the code under test.
  if (::write(appender, extra.data(), extra.size()) != static_cast<ssize_t>(extra.size())) std::abort();
  ::close(appender);
  return ::read(fd, buffer, count);
}

// Cuts the file to 1000 bytes before each read. The first read can deliver at most those, and the
// next one returns 0 with the buffer still unfilled.
ssize_t read_after_cut(int fd, void* buffer, std::size_t count) {
  if (::truncate(file_being_read.c_str(), 1000) != 0) std::abort();
  return ::read(fd, buffer, count);
}

ssize_t failing_read(int, void*, std::size_t) {
  errno = EISDIR;
  return -1;
}

TEST(ReadWindows, ReadsOnlyTheSizeFirstSeen) {
  ScratchDir dir;
  const std::vector<float> values = testing::sample_windows(1, INPUT);
  file_being_read = dir.write("w.bin", testing::bytes_of(values));
  const Windows windows = read_windows(file_being_read, INPUT, read_after_growth);
  // The file holds two windows by the time it is read, but the count comes from the size taken
  // before that.
  EXPECT_EQ(windows.count, 1u);
  EXPECT_EQ(std::memcmp(windows.values, values.data(), values.size() * sizeof(float)), 0);
  // Exactly one window was appended, so the read hook ran once: no further read probes for data
  // beyond the first size.
  EXPECT_EQ(std::filesystem::file_size(file_being_read), 2 * INPUT * 4);
}

TEST(ReadWindowsDeathTest, FileCutShortOrUnreadable) {
  ScratchDir dir;
  file_being_read = dir.write("w.bin", testing::bytes_of(testing::sample_windows(3, INPUT)));
  // EXPECT_EXIT runs the statement in a child process. The child sees the global path set above,
  // and its changes to the file remain on disk.
  EXPECT_EXIT(read_windows(file_being_read, INPUT, read_after_cut), ExitedWithCode(1),
              ::testing::Eq("error: " + file_being_read + ": failed to fill whole buffer\n"));
  // Writes the file afresh, since the child before it left it cut to 1000 bytes.
  file_being_read = dir.write("w.bin", testing::bytes_of(testing::sample_windows(1, INPUT)));
  EXPECT_EXIT(read_windows(file_being_read, INPUT, failing_read), ExitedWithCode(1),
              ::testing::Eq("error: " + file_being_read + ": Is a directory (os error 21)\n"));
}

constexpr std::size_t FORECAST_BYTES = 672 * 4;

// Both accept the first half of the array, then fail to make progress.
ssize_t half_then_nothing(int fd, const void* buffer, std::size_t count) {
  // The full size, 2688 bytes, marks the first call, which writes 1344. The second call asks for
  // the other 1344 and gets 0.
  return count == FORECAST_BYTES ? ::write(fd, buffer, count / 2) : 0;
}

ssize_t half_then_error(int fd, const void* buffer, std::size_t count) {
  if (count == FORECAST_BYTES) return ::write(fd, buffer, count / 2);
  // Reached on the second call, when 1344 bytes are already in the file.
  errno = EIO;
  return -1;
}

TEST(WriteForecastsDeathTest, WriteThatStopsOrFails) {
  ScratchDir dir;
  const std::string out = dir.file("out.bin");
  const std::vector<float> forecasts(672, 1.5f);
  EXPECT_EXIT(write_forecasts(out, forecasts, half_then_nothing), ExitedWithCode(1),
              ::testing::Eq("error: " + out + ": failed to write whole buffer\n"));
  // The file keeps what was written before the failure.
  EXPECT_EQ(std::filesystem::file_size(out), FORECAST_BYTES / 2);
  EXPECT_EXIT(write_forecasts(out, forecasts, half_then_error), ExitedWithCode(1),
              ::testing::Eq("error: " + out + ": Input/output error (os error 5)\n"));
}

TEST(WriteForecasts, WritesTheWholeArrayOverALongerFile) {
  ScratchDir dir;
  // The old content is 50000 bytes and the new one 2 x 672 x 4 = 5376, so the comparison below
  // fails if the file is not truncated.
  const std::string out = dir.write("out.bin", std::string(50000, 'z'));
  std::vector<float> forecasts(2 * 672);
  // Each value differs from the others, so a misplaced or repeated block shows.
  for (std::size_t i = 0; i < forecasts.size(); ++i) forecasts[i] = static_cast<float>(i) - 0.5f;
  write_forecasts(out, forecasts);
  EXPECT_EQ(testing::read_file(out), testing::bytes_of(forecasts));
  // Closed after writing: no descriptor of this process still names the file.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    // The overload with an error code returns an empty path instead of throwing when an entry
    // cannot be read, and an empty path does not match.
    std::error_code ignored;
    EXPECT_NE(std::filesystem::read_symlink(entry.path(), ignored), out);
  }
}

}  // namespace
}  // namespace zarn
