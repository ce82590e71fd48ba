#include "base/fatal.hpp"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace zarn {
namespace {

// How long a fatal message may wait for a non-blocking standard error that is
// full: long enough for a reader that drains it late, short enough that one
// that never does cannot keep a dying process alive.
constexpr long FATAL_WRITE_PATIENCE_MS = 5000;

long monotonic_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Async-signal-safe and allocation-free: this runs when memory is exhausted.
// EAGAIN waits with poll until `deadline_ms`; past it, or on any other error,
// the rest of the message is dropped.
void write_all_stderr(const char* data, std::size_t size, long deadline_ms) {
  while (size > 0) {
    const ssize_t done = ::write(STDERR_FILENO, data, size);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0 && errno == EAGAIN) {
      const long left = deadline_ms - monotonic_ms();
      if (left <= 0) return;
      pollfd watched{STDERR_FILENO, POLLOUT, 0};
      if (::poll(&watched, 1, static_cast<int>(left)) < 0 && errno != EINTR) return;
      continue;
    }
    if (done <= 0) return;
    data += done;
    size -= static_cast<std::size_t>(done);
  }
}

}  // namespace

void fatal(std::string_view message, SourceLocation where) {
  const long deadline_ms = monotonic_ms() + FATAL_WRITE_PATIENCE_MS;
  char head[512];
  int len = std::snprintf(head, sizeof head, "fatal error at %s:%u:%u:\n", where.file_name(),
                          static_cast<unsigned>(where.line()), static_cast<unsigned>(where.column()));
  if (len > 0) write_all_stderr(head, std::min(static_cast<std::size_t>(len), sizeof head - 1), deadline_ms);
  write_all_stderr(message.data(), message.size(), deadline_ms);
  write_all_stderr("\n", 1, deadline_ms);
  std::abort();
}

void fatal_allocation(std::size_t bytes, SourceLocation where) {
  char text[64];
  int len = std::snprintf(text, sizeof text, "memory allocation of %zu bytes failed", bytes);
  fatal(std::string_view(text, len > 0 ? static_cast<std::size_t>(len) : 0), where);
}

void fatal_index(std::size_t len, std::size_t index, SourceLocation where) {
  char text[128];
  int n = std::snprintf(text, sizeof text, "index out of bounds: the len is %zu but the index is %zu", len, index);
  fatal(std::string_view(text, n > 0 ? static_cast<std::size_t>(n) : 0), where);
}

}  // namespace zarn
