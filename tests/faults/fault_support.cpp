/*
 * Test-side peers that a launched program talks to: threads that feed a pipe or drain a FIFO at a
 * set pace, and a forked process holding the far ends of the control and acknowledgement pipes.
 * Each peer starts working in its constructor and is joined or reaped by its destructor if the
 * test has not done so. The remaining helpers produce window data and reference forecasts, and
 * move bytes over raw descriptors.
 */
#include "fault_support.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <regex>
#include <stdexcept>

namespace zarn::testing {
namespace {

// Opens and closes the FIFO until `done` is set. O_NONBLOCK keeps this side from blocking: opening
// for writing fails while no reader is there, and once it succeeds, the close leaves the peer at
// end of file unless another writer remains.
void release_by_opening(const std::string& path, int flags, const std::atomic<bool>& done) {
  // The peer thread may be blocked in open() until the other side appears.
  while (!done.load()) {
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

std::string real_program() { return ZARN_PROGRAM_PATH; }
std::string faults_program() { return ZARN_FAULTS_PROGRAM_PATH; }

// 2352 floats make up one window: 9408 bytes / 4.
std::string window_bytes(std::size_t windows) { return bytes_of(sample_windows(windows, 2352)); }

std::string quiet_forecasts(const ScratchDir& dir, const std::string& windows_file) {
  const std::string out = dir.file("quiet-forecasts.bin");
  const ChildResult result =
      run_child(launch_of(real_program(), {"--data", "ETTh1", "--windows", windows_file, "--out", out}));
  // A failed run throws, so partial output is never taken as the reference.
  if (!result.exited || result.exit_code != 0) throw std::runtime_error("quiet run failed: " + describe(result));
  std::string bytes = read_file(out);
  std::filesystem::remove(out);
  return bytes;
}

SlowWriter::SlowWriter(Pipe& pipe, std::string bytes, std::size_t chunk, std::chrono::microseconds pause,
                       std::chrono::milliseconds delay) {
  thread_ = std::thread([this, &pipe, bytes = std::move(bytes), chunk, pause, delay] {
    const int fd = pipe.write_end();
    std::this_thread::sleep_for(delay);
    for (std::size_t at = 0; at < bytes.size();) {
      // The last piece may be shorter: 10 bytes with a chunk of 4 go out as 4, 4 and 2. A short
      // write advances `at` only by what was accepted.
      const ssize_t put = ::write(fd, bytes.data() + at, std::min(chunk, bytes.size() - at));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) break;  // the program has gone
      at += static_cast<std::size_t>(put);
      std::this_thread::sleep_for(pause);
    }
    pipe.close_write_end();
    // Also reached after a failed write, so wait_done() cannot hang on a program that exited
    // early.
    done_.set_value();
  });
}

void SlowWriter::wait_done() { done_future_.wait(); }

SlowWriter::~SlowWriter() {
  if (thread_.joinable()) finish();
}

void SlowWriter::finish() { thread_.join(); }

SlowFifoReader::SlowFifoReader(std::string path, std::size_t chunk, std::chrono::microseconds pause,
                               std::function<void()> before_open)
    : path_(std::move(path)) {
  thread_ = std::thread([this, chunk, pause, before_open = std::move(before_open)] {
    before_open();
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    std::string buffer(chunk, '\0');
    while (fd >= 0) {
      const ssize_t got = ::read(fd, buffer.data(), chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      received_.append(buffer, 0, static_cast<std::size_t>(got));
      std::this_thread::sleep_for(pause);
    }
    if (fd >= 0) ::close(fd);
    // Set only after the last append, which ends the loop in finish(); the join there then makes
    // `received_` safe to return.
    done_.store(true);
  });
}

SlowFifoReader::~SlowFifoReader() {
  if (thread_.joinable()) finish();
}

std::string SlowFifoReader::finish() {
  // Needed when the program never opened the FIFO: the reader would still be blocked in open() and
  // the join would not return.
  release_by_opening(path_, O_WRONLY, done_);
  thread_.join();
  return received_;
}

ToolProcess::ToolProcess(std::function<void(int, int)> body) {
  int control[2];
  int ack[2];
  if (::pipe2(control, O_CLOEXEC) != 0 || ::pipe2(ack, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    ::close(control[1]);
    ::close(ack[0]);
    // Runs in the forked child, which then leaves through _exit, skipping the test process's exit
    // handlers and destructors.
    body(control[0], ack[1]);
    ::_exit(0);
  }
  // Only the tool holds its ends: when it dies, the program sees a reader-less
  // control pipe and an acknowledgement pipe at end of file.
  ::close(control[0]);
  ::close(ack[1]);
  control_write_ = control[1];
  ack_read_ = ack[0];
}

ToolProcess::~ToolProcess() {
  if (control_write_ >= 0) ::close(control_write_);
  if (ack_read_ >= 0) ::close(ack_read_);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    // Reaps the killed child so that no zombie remains.
    wait();
  }
}

void ToolProcess::attach(Launch& launch) const {
  launch.pass_fds.emplace_back(control_write_, CHILD_CONTROL_FD);
  launch.pass_fds.emplace_back(ack_read_, CHILD_ACK_FD);
  launch.env.emplace_back("ZARN_PERF_CTL_FD", std::to_string(CHILD_CONTROL_FD));
  launch.env.emplace_back("ZARN_PERF_ACK_FD", std::to_string(CHILD_ACK_FD));
}

int ToolProcess::wait() {
  int status = 0;
  while (pid_ > 0 && ::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Forgetting the pid keeps the destructor from signalling a reaped process; a second call
  // returns 0 at once.
  pid_ = -1;
  return status;
}

std::string read_command(int fd) {
  std::string line;
  char byte;
  // One byte at a time, so nothing after the newline is consumed.
  while (::read(fd, &byte, 1) == 1) {
    line += byte;
    if (byte == '\n') break;
  }
  return line;
}

void write_bytes(int fd, const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t put = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    at += static_cast<std::size_t>(put);
  }
}

}  // namespace zarn::testing
