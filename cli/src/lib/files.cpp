#include "cli/src/lib/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <limits>

#include "base/fatal.hpp"
#include "cli/src/lib/alloc.hpp"
#include "cli/src/lib/exit.hpp"

namespace zarn {
namespace {

static_assert(std::numeric_limits<float>::is_iec559 && sizeof(float) == 4);
static_assert(std::endian::native == std::endian::little, "files are read and written without byte swapping");

}  // namespace

// statx where the kernel has it, fstat otherwise. A size that cannot be
// obtained counts as 0, which the caller rejects.
std::uint64_t size_of_open_file(int fd) {
  struct statx status {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_SIZE, &status) == 0) {
    return (status.stx_mask & STATX_SIZE) != 0 ? status.stx_size : 0;
  }
  struct stat fallback {};
  if (::fstat(fd, &fallback) != 0 || fallback.st_size < 0) return 0;
  return static_cast<std::uint64_t>(fallback.st_size);
}

Windows read_windows(const std::string& path, std::uint64_t input_len, ReadCall read_call) {
  if (input_len == 0 || input_len > std::numeric_limits<std::uint64_t>::max() / sizeof(float)) {
    fatal("window length " + std::to_string(input_len) + " floats is not a usable size");
  }
  // O_NONBLOCK only so that opening a named pipe with no writer cannot hang:
  // such a pipe reports size 0 and is refused below. It is cleared before the
  // read, which then blocks as usual; regular files ignore it.
  const Opened opened = open_restarting(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0666);
  if (opened.error) exit_io_error(path, *opened.error);

  const std::uint64_t size = size_of_open_file(opened.fd);
  const std::uint64_t window_bytes = input_len * sizeof(float);
  // Checked before anything is allocated, so a malformed file costs no memory.
  if (size == 0 || size % window_bytes != 0) {
    exit_error(path + ": size " + std::to_string(size) + " is not a positive multiple of " +
               std::to_string(window_bytes));
  }
  const std::uint64_t count = size / window_bytes;
  const int status_flags = ::fcntl(opened.fd, F_GETFL);
  if (status_flags != -1) ::fcntl(opened.fd, F_SETFL, status_flags & ~O_NONBLOCK);

  float* values = allocate_zeroed_floats(count * input_len);
  // Only the size first seen is read, even if the file has grown since.
  const auto bytes = std::as_writable_bytes(std::span(values, count * input_len));
  if (auto error = read_exact(opened.fd, bytes, read_call)) exit_io_error(path, *error);
  return {count, values};
}

void write_forecasts(const std::string& path, std::span<const float> output, WriteCall write_call) {
  write_file(path, std::as_bytes(output), write_call);
}

void write_file(const std::string& path, std::span<const std::byte> bytes, WriteCall write_call) {
  const ClaimedFile file = claim_file(path);
  const auto error = write_all(file.fd, bytes, write_call);
  if (error) {
    ::close(file.fd);
    exit_io_error(path, *error);
  }
  close_claimed(file);
}

ClaimedFile claim_file(const std::string& path) {
  const Opened opened = open_restarting(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (opened.error) exit_io_error(path, *opened.error);
  return {path, opened.fd};
}

void rewind_claimed(const ClaimedFile& file) {
  // Only a regular file can be emptied; a pipe or terminal takes what comes
  // after what it has.
  struct stat status {};
  const bool regular = ::fstat(file.fd, &status) == 0 && S_ISREG(status.st_mode);
  if (regular && (::ftruncate(file.fd, 0) != 0 || ::lseek(file.fd, 0, SEEK_SET) != 0)) {
    exit_io_error(file.path, IoError::from_errno(errno));
  }
}

void append_claimed(const ClaimedFile& file, std::span<const std::byte> bytes, WriteCall write_call) {
  if (const auto error = write_all(file.fd, bytes, write_call)) exit_io_error(file.path, *error);
}

void close_claimed(const ClaimedFile& file) {
  // Closed after success and failure alike. On network and quota-limited file
  // systems the close is where a deferred ENOSPC, EDQUOT or EIO arrives, so
  // its failure is the file's failure too. EINTR is not a failure: on Linux
  // the descriptor is closed even so.
  if (::close(file.fd) != 0 && errno != EINTR) exit_io_error(file.path, IoError::from_errno(errno));
}

}  // namespace zarn
