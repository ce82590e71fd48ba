// A storm of signals (SIGALRM every 50 us, handler without SA_RESTART, in the
// program itself: see fault_hooks.cpp) while every descriptor the program
// blocks on is slow. Each interrupted open, read and write must be restarted;
// the only call that is not is the read of a control acknowledgement.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "fault_support.hpp"
#include "pipe.hpp"

namespace zarn::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* STORM_PERIOD_US = "50";

struct Storm {
  Pipe report;  // the hook's count of delivered signals

  void arm(Launch& launch) const {
    launch.timeout = std::chrono::seconds(15);
    launch.env.emplace_back("ZARN_FAULT_SIGNAL_PERIOD_US", STORM_PERIOD_US);
    launch.env.emplace_back("ZARN_FAULT_REPORT_FD", "90");
    launch.pass_fds.emplace_back(report.write_end(), 90);
  }
  // Signals delivered to the program, read once it has exited.
  long delivered() {
    report.close_write_end();
    const std::string line = report.read_all();
    return line.starts_with("signals ") ? std::stol(line.substr(8)) : -1;
  }
};

std::string make_fifo(const ScratchDir& dir, const std::string& name) {
  const std::string path = dir.file(name);
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
  return path;
}

TEST(SignalStorm, SlowPipesInAndOutGiveTheUndisturbedForecasts) {
  ScratchDir dir;
  // Both files several times larger than a pipe buffer.
  const std::size_t windows = 100;
  const std::string bytes = window_bytes(windows);
  const std::string expected = quiet_forecasts(dir, dir.write("w.bin", bytes));

  for (const char* threads : {"1", "4"}) {
    // The windows arrive late and slowly through a pipe that claims their
    // size. The forecast FIFO is opened for reading well after the last window
    // went in, so the program's open waits for it, and it is drained slowly.
    // The program thus sits in read, open and write while the signals arrive.
    Pipe in;
    const std::string out = make_fifo(dir, std::string("out-") + threads);
    SlowWriter writer(in, bytes, 1500, 300us, 30ms);
    SlowFifoReader reader(out, 700, 300us, [&writer] {
      writer.wait_done();
      std::this_thread::sleep_for(300ms);
    });
    Storm storm;
    Launch launch = launch_of(faults_program(), {"--data", "ETTh1", "--windows", "/proc/self/fd/70", "--out", out,
                                                 "--threads", threads, "--repeats", "3"});
    launch.pass_fds.emplace_back(in.read_end(), 70);
    launch.env.emplace_back("ZARN_FAULT_SIZE", std::to_string(bytes.size()));
    storm.arm(launch);
    const ChildResult result = run_child(launch);
    writer.finish();
    const std::string forecasts = reader.finish();

    EXPECT_TRUE(result.exited && result.exit_code == 0) << describe(result);
    EXPECT_TRUE(is_report_line(result.err, "ETTh1", windows, std::stoull(threads), 3)) << result.err;
    EXPECT_TRUE(forecasts == expected) << "forecasts differ from the undisturbed run (" << forecasts.size()
                                       << " bytes read)";
    EXPECT_GT(storm.delivered(), 200) << "the storm did not happen";
  }
}

TEST(SignalStorm, InterruptedControlWriteIsRestarted) {
  ScratchDir dir;
  const std::string w = dir.write("w.bin", window_bytes(2));
  Pipe control;
  Pipe ack;
  // A full control pipe makes "enable\n" block; the tool starts reading only
  // after 300 ms of signals (long enough that a sanitizer build on a busy
  // machine, which takes signals at a fraction of the nominal rate, still
  // sees a storm). Both acknowledgements are waiting already, so the
  // acknowledgement reads never block and are never interrupted.
  const std::size_t filler = control.fill();
  ack.write_text("ack\nack\n");
  std::string received;
  std::thread tool([&] {
    std::this_thread::sleep_for(300ms);
    received = control.read_all();
  });
  Storm storm;
  Launch launch = launch_of(faults_program(), {"--data", "ETTh1", "--windows", w, "--threads", "2"});
  launch.pass_fds = {{control.write_end(), 100}, {ack.read_end(), 101}};
  launch.env = {{"ZARN_PERF_CTL_FD", "100"}, {"ZARN_PERF_ACK_FD", "101"}};
  storm.arm(launch);
  const ChildResult result = run_child(launch);
  control.close_write_end();
  tool.join();

  EXPECT_TRUE(result.exited && result.exit_code == 0) << describe(result);
  EXPECT_TRUE(is_report_line(result.err, "ETTh1", 2, 2, 1)) << result.err;
  EXPECT_EQ(received.size(), filler + 15);
  EXPECT_TRUE(received.ends_with("enable\ndisable\n"));
  EXPECT_GT(storm.delivered(), 200);
}

TEST(SignalStorm, InterruptedAcknowledgementReadEndsTheRun) {
  ScratchDir dir;
  const std::string w = dir.write("w.bin", window_bytes(2));
  const std::string out = dir.file("out.bin");
  Pipe control;
  Pipe ack;
  std::string received;
  // A tool that answers, but only after 20 ms: the blocked read is interrupted
  // long before.
  std::thread tool([&] {
    received = read_command(control.read_end());
    std::this_thread::sleep_for(20ms);
    ack.write_text("ack\n");
  });
  Storm storm;
  Launch launch = launch_of(faults_program(), {"--data", "ETTh1", "--windows", w, "--out", out});
  launch.pass_fds = {{control.write_end(), 100}, {ack.read_end(), 101}};
  launch.env = {{"ZARN_PERF_CTL_FD", "100"}, {"ZARN_PERF_ACK_FD", "101"}};
  storm.arm(launch);
  const ChildResult result = run_child(launch);
  tool.join();

  EXPECT_TRUE(result.exited && result.exit_code == 1) << describe(result);
  EXPECT_EQ(result.err, "error: perf control: no acknowledgement\n");
  EXPECT_EQ(received, "enable\n");
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_GT(storm.delivered(), 0);
}

}  // namespace
}  // namespace zarn::testing
