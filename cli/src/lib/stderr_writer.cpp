#include "stderr_writer.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace zarn {

void write_to_stderr(std::string_view text) {
  const char* next = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t written = ::write(STDERR_FILENO, next, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) std::exit(1);
    next += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace zarn
