/*
 * Reads the monotonic clock through clock_gettime; a failure ends the process through fatal,
 * naming the errno text.
 */
#include "cli/src/lib/clock.hpp"

#include <cerrno>

#include "base/fatal.hpp"
#include "cli/src/lib/io_error.hpp"

namespace zarn {

timespec monotonic_now(SourceLocation where) {
  timespec now{};
  if (::clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
    fatal("reading the monotonic clock failed: " + os_error_text(errno), where);
  }
  return now;
}

}  // namespace zarn
