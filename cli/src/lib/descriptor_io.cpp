#include "cli/src/lib/descriptor_io.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace zarn {
namespace {

// A single call may not ask for more than SSIZE_MAX bytes.
std::size_t chunk(std::size_t left) { return std::min<std::size_t>(left, SSIZE_MAX); }

// After a failed transfer call: whether to call again. EINTR is restarted, and
// EAGAIN (EWOULDBLOCK on Linux) once the descriptor is ready; a signal during
// that wait restarts it too. Anything else leaves errno for the caller.
bool worth_retrying(int fd, short events) {
  if (errno == EINTR) return true;
  if (errno != EAGAIN) return false;
  return wait_until_ready(fd, events) || errno == EINTR;
}

}  // namespace

Opened open_restarting(const char* path, int flags, mode_t mode) {
  for (;;) {
    const int fd = ::open(path, flags, mode);
    if (fd >= 0) return {fd, std::nullopt};
    if (errno != EINTR) return {-1, IoError::from_errno(errno)};
  }
}

bool wait_until_ready(int fd, short events) {
  pollfd watched{fd, events, 0};
  return ::poll(&watched, 1, -1) >= 0;
}

std::optional<IoError> read_exact(int fd, std::span<std::byte> buffer, ReadCall read_call) {
  std::byte* next = buffer.data();
  std::size_t left = buffer.size();
  while (left > 0) {
    const ssize_t got = read_call(fd, next, chunk(left));
    if (got < 0) {
      if (worth_retrying(fd, POLLIN)) continue;
      return IoError::from_errno(errno);
    }
    if (got == 0) return IoError{IoError::Kind::UnexpectedEof};
    next += got;
    left -= static_cast<std::size_t>(got);
  }
  return std::nullopt;
}

std::optional<IoError> write_all(int fd, std::span<const std::byte> bytes, WriteCall write_call) {
  const std::byte* next = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t put = write_call(fd, next, chunk(left));
    if (put < 0) {
      if (worth_retrying(fd, POLLOUT)) continue;
      return IoError::from_errno(errno);
    }
    if (put == 0) return IoError{IoError::Kind::WriteZero};
    next += put;
    left -= static_cast<std::size_t>(put);
  }
  return std::nullopt;
}

}  // namespace zarn
