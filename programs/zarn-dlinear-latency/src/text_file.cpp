/*
 * Replaces a file's content with the given text, handing the first failure of open, write or close
 * to exit_io_error.
 */
#include "text_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <span>

#include "cli/src/lib/descriptor_io.hpp"
#include "cli/src/lib/exit.hpp"

namespace zarn::latency {

void write_text_file(const std::string& path, std::string_view text) {
  const Opened opened = open_restarting(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (opened.error) exit_io_error(path, *opened.error);
  const auto error = write_all(opened.fd, std::as_bytes(std::span(text.data(), text.size())));
  // Closed before the write error is looked at; an interrupted close counts as closed and is not
  // retried.
  const bool closed = ::close(opened.fd) == 0 || errno == EINTR;
  // Saved at once, since later calls may change errno.
  const int close_error = errno;
  if (error) exit_io_error(path, *error);
  if (!closed) exit_io_error(path, IoError::from_errno(close_error));
}

}  // namespace zarn::latency
