/*
 * Wraps an anonymous pipe with helpers that fill, drain and write it through raw system calls.
 * Calls that must not block switch their end to non-blocking through NonblockingScope, which
 * restores the earlier mode on return or on an exception. That mode lives in the open file
 * description, so duplicates of the descriptor see the change meanwhile.
 */
#include "pipe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace zarn::testing {
namespace {

int status_flags(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1) throw std::runtime_error("fcntl on a pipe failed");
  return flags;
}

// Non-blocking for the lifetime of the object, then as before.
class NonblockingScope {
 public:
  explicit NonblockingScope(int fd) : fd_(fd), was_(status_flags(fd) & O_NONBLOCK) { set_nonblocking(fd_, true); }
  ~NonblockingScope() { set_nonblocking(fd_, was_); }

 private:
  // Declared before was_ and set from the constructor's argument; was_ captures the old mode
  // before the constructor body changes it.
  int fd_;
  bool was_;
};

}  // namespace

void set_nonblocking(int fd, bool on) {
  // F_SETFL replaces the status flags as a whole, so the current ones are read first and only
  // O_NONBLOCK is altered.
  const int flags = status_flags(fd);
  if (::fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) != 0) {
    throw std::runtime_error("fcntl on a pipe failed");
  }
}

Pipe::Pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  read_fd_ = fds[0];
  write_fd_ = fds[1];
}

Pipe::~Pipe() {
  close_read_end();
  close_write_end();
}

void Pipe::close_read_end() {
  if (read_fd_ >= 0) ::close(read_fd_);
  // The -1 makes a second close harmless, so the destructor can follow an explicit call without
  // closing a reused descriptor number.
  read_fd_ = -1;
}

void Pipe::close_write_end() {
  if (write_fd_ >= 0) ::close(write_fd_);
  write_fd_ = -1;
}

std::size_t Pipe::fill() {
  const NonblockingScope nonblocking(write_fd_);
  const std::string chunk(4096, 'f');
  std::size_t total = 0;
  for (;;) {
    const ssize_t put = ::write(write_fd_, chunk.data(), chunk.size());
    if (put > 0) {
      total += static_cast<std::size_t>(put);
      continue;
    }
    if (put < 0 && errno == EAGAIN) {
      // Top up single bytes: a page-sized write can fail while a smaller fits.
      if (::write(write_fd_, "f", 1) == 1) {
        ++total;
        continue;
      }
      break;
    }
    throw std::runtime_error("filling the pipe failed");
  }
  return total;
}

// End of file comes only when every write end is closed, including this object's own, so call
// close_write_end first or this blocks forever.
std::string Pipe::read_all() {
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(read_fd_, buffer, sizeof buffer);
    if (got > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      return text;
    } else if (errno != EINTR) {
      throw std::runtime_error("reading the pipe failed");
    }
  }
}

std::string Pipe::read_available() {
  const NonblockingScope nonblocking(read_fd_);
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(read_fd_, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

void Pipe::write_text(std::string_view text) {
  while (!text.empty()) {
    const ssize_t put = ::write(write_fd_, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) throw std::runtime_error("writing the pipe failed");
    // A write may be partial: after 10 of 25 bytes, the next round sends the remaining 15.
    text.remove_prefix(static_cast<std::size_t>(put));
  }
}

}  // namespace zarn::testing
