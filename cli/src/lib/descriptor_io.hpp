#pragma once
// Whole-buffer transfers over a descriptor, restarting interrupted calls and
// waiting out EAGAIN on non-blocking descriptors. The system call is a
// parameter so that tests can script partial, interrupted and empty results.

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <optional>
#include <span>

#include "cli/src/lib/io_error.hpp"

namespace zarn {

using ReadCall = ssize_t (*)(int fd, void* buffer, std::size_t count);
using WriteCall = ssize_t (*)(int fd, const void* buffer, std::size_t count);

// open(2) repeated while it fails with EINTR: the descriptor, or the error.
struct Opened {
  int fd = -1;
  std::optional<IoError> error;
};
Opened open_restarting(const char* path, int flags, mode_t mode);

// Waits until `fd` is ready for `events` (POLLIN or POLLOUT), as a call that
// failed with EAGAIN on a non-blocking descriptor needs before it is repeated.
// An error or hang-up on the descriptor ends the wait too; the repeated call
// then reports it. False when the wait itself failed, errno saying why (EINTR
// when a signal arrived).
bool wait_until_ready(int fd, short events);

// Fills all of `buffer`, each call asking for everything still missing. A call
// returning 0 first gives UnexpectedEof. EAGAIN waits until `fd` is readable.
std::optional<IoError> read_exact(int fd, std::span<std::byte> buffer, ReadCall read_call = ::read);

// Writes all of `bytes`, each call offering everything still unwritten. A call
// accepting nothing gives WriteZero. EAGAIN waits until `fd` is writable.
std::optional<IoError> write_all(int fd, std::span<const std::byte> bytes, WriteCall write_call = ::write);

}  // namespace zarn
