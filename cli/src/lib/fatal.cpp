/*
 * Reports an unrecoverable error with its source location on standard error and aborts, formatting
 * into stack buffers so that it needs no heap string.
 */
#include "fatal.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace zarn {
namespace {

// Async-signal-safe and allocation-free: this runs when memory is exhausted.
void write_all_stderr(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t done = ::write(STDERR_FILENO, data, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;
    data += done;
    size -= static_cast<std::size_t>(done);
  }
}

}  // namespace

void fatal(std::string_view message, SourceLocation where) {
  char head[512];
  int len = std::snprintf(head, sizeof head, "fatal error at %s:%u:%u:\n", where.file_name(),
                          static_cast<unsigned>(where.line()), static_cast<unsigned>(where.column()));
  // snprintf returns the untruncated length, so a long file name is clipped to the 511 characters
  // actually stored.
  if (len > 0) write_all_stderr(head, std::min(static_cast<std::size_t>(len), sizeof head - 1));
  write_all_stderr(message.data(), message.size());
  write_all_stderr("\n", 1);
  std::abort();
}

void fatal_allocation(std::size_t bytes, SourceLocation where) {
  // The longest text, with a 20-digit size, is 54 characters, so it fits with its terminator and
  // the returned length is exact.
  char text[64];
  int len = std::snprintf(text, sizeof text, "memory allocation of %zu bytes failed", bytes);
  fatal(std::string_view(text, len > 0 ? static_cast<std::size_t>(len) : 0), where);
}

}  // namespace zarn
