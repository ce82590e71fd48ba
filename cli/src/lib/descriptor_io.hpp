#pragma once
// Whole-buffer transfers over a descriptor, restarting interrupted calls. The
// system call is a parameter so that tests can script partial, interrupted
// and empty results.

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <optional>
#include <span>

#include "io_error.hpp"

namespace zarn {

using ReadCall = ssize_t (*)(int fd, void* buffer, std::size_t count);
using WriteCall = ssize_t (*)(int fd, const void* buffer, std::size_t count);

// open(2) repeated while it fails with EINTR: the descriptor, or the error.
struct Opened {
  int fd = -1;
  std::optional<IoError> error;
};
Opened open_restarting(const char* path, int flags, mode_t mode);

// Fills all of `buffer`, each call asking for everything still missing. A call
// returning 0 first gives unexpected_eof.
std::optional<IoError> read_exact(int fd, std::span<std::byte> buffer, ReadCall read_call = ::read);

// Writes all of `bytes`, each call offering everything still unwritten. A call
// accepting nothing gives write_zero.
std::optional<IoError> write_all(int fd, std::span<const std::byte> bytes,
                                 WriteCall write_call = ::write);

}  // namespace zarn
