#pragma once
// Shared pieces of the fault tests: the two builds of the program, reference
// forecasts from an undisturbed run, slow FIFO peers, and a stand-in
// performance-counter tool that runs as a process of its own (so that its
// death closes its ends of the channel).

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "child_process.hpp"
#include "core/shapes.hpp"
#include "expected_text.hpp"
#include "pipe.hpp"
#include "scratch.hpp"

namespace zarn::testing {

inline constexpr std::size_t WINDOW_BYTES = dlinear::INPUT * sizeof(float);     // 9408
inline constexpr std::size_t FORECAST_BYTES = dlinear::OUTPUT * sizeof(float);  // 2688

// The program as shipped, and the copy with fault hooks (fault_hooks.cpp).
std::string real_program();
std::string faults_program();

// n windows of distinct sample values.
std::string window_bytes(std::size_t windows);

// The forecast file an undisturbed single-thread run of the real program
// writes for `windows_file`.
std::string quiet_forecasts(const ScratchDir& dir, const std::string& windows_file);

// Feeds `bytes` into a pipe: waits `delay`, then writes `chunk` bytes at a
// time with `pause` between writes, then closes the write end.
class SlowWriter {
 public:
  SlowWriter(Pipe& pipe, std::string bytes, std::size_t chunk, std::chrono::microseconds pause,
             std::chrono::milliseconds delay);
  ~SlowWriter();
  // Returns once every byte is written and the write end closed.
  void wait_done();
  void finish();

 private:
  std::promise<void> done_;
  std::shared_future<void> done_future_{done_.get_future().share()};
  std::thread thread_;
};

// Drains a FIFO: opens it for reading once `before_open` returns (the
// program's open for writing blocks until then), then reads small pieces with
// pauses.
class SlowFifoReader {
 public:
  SlowFifoReader(std::string path, std::size_t chunk, std::chrono::microseconds pause,
                 std::function<void()> before_open);
  ~SlowFifoReader();
  // Everything read until end of file.
  std::string finish();

 private:
  std::string path_;
  std::string received_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// A forked process that plays the tool: `body(control_read_fd, ack_write_fd)`.
// The test process keeps only the program's ends, which attach() hands on.
class ToolProcess {
 public:
  static constexpr int CHILD_CONTROL_FD = 100;
  static constexpr int CHILD_ACK_FD = 101;

  explicit ToolProcess(std::function<void(int control_read, int ack_write)> body);
  ~ToolProcess();
  void attach(Launch& launch) const;
  // Waits for the tool; its wait status.
  int wait();

 private:
  pid_t pid_ = -1;
  int control_write_ = -1;
  int ack_read_ = -1;
};

// Reads one command line ("...\n") from `fd`; empty at end of file.
std::string read_command(int fd);
void write_bytes(int fd, const std::string& bytes);

}  // namespace zarn::testing
