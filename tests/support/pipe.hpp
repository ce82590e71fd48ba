#pragma once
// Pipes for fault tests: both ends close-on-exec, closed on destruction.

#include <cstddef>
#include <string>
#include <string_view>

namespace zarn::testing {

// Sets or clears O_NONBLOCK on the open file description of `fd`.
void set_nonblocking(int fd, bool on);

class Pipe {
 public:
  Pipe();
  ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int read_end() const { return read_fd_; }
  int write_end() const { return write_fd_; }
  void close_read_end();
  void close_write_end();

  // Fills the pipe's buffer so that the next write blocks; returns the bytes put in.
  std::size_t fill();
  // Reads until end of file.
  std::string read_all();
  // Whatever is buffered right now, without blocking.
  std::string read_available();
  void write_text(std::string_view text);

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
};

}  // namespace zarn::testing
