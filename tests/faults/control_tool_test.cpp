// Performance-counter tools that misbehave in ways only a separate process
// (or a test copy of the program) can show. Wrong, doubled and missing
// answers are covered by the harness's end-to-end tests, which tools/test also
// runs against this program.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "fault_support.hpp"
#include "pipe.hpp"

namespace zarn::testing {
namespace {

using namespace std::chrono_literals;

TEST(ControlTool, DyingBetweenEnableAndDisableBreaksTheDisableWrite) {
  ScratchDir dir;
  // Long enough a timed loop that the tool is surely gone before "disable\n".
  const std::string w = dir.write("w.bin", window_bytes(100));
  const std::string out = dir.file("out.bin");
  ToolProcess tool([](int control, int ack) {
    if (read_command(control) != "enable\n") ::_exit(3);
    write_bytes(ack, "ack\n");
    ::raise(SIGKILL);
  });
  Launch launch = launch_of(real_program(), {"--data", "ETTh1", "--windows", w, "--out", out, "--repeats", "50"});
  tool.attach(launch);
  const ChildResult result = run_child(launch);
  const int tool_status = tool.wait();
  EXPECT_TRUE(WIFSIGNALED(tool_status) && WTERMSIG(tool_status) == SIGKILL);
  EXPECT_TRUE(result.exited && result.exit_code == 1) << describe(result);
  // SIGPIPE is ignored, so the reader-less pipe shows as EPIPE: no report
  // line, no forecast file.
  EXPECT_EQ(result.err, "error: perf control: Broken pipe (os error 32)\n");
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(ControlTool, ToolThatNeverReadsOrAnswersLeavesTheProgramWaiting) {
  // The wait has no time limit. With room in the control pipe the command is
  // written and the program waits for its acknowledgement; with a full pipe
  // the write itself blocks.
  ScratchDir dir;
  const std::string w = dir.write("w.bin", window_bytes(1));
  for (bool full : {false, true}) {
    Pipe control;
    Pipe ack;
    const std::size_t filler = full ? control.fill() : 0;
    Launch launch = launch_of(real_program(), {"--data", "ETTh1", "--windows", w});
    launch.pass_fds = {{control.write_end(), 100}, {ack.read_end(), 101}};
    launch.env = {{"ZARN_PERF_CTL_FD", "100"}, {"ZARN_PERF_ACK_FD", "101"}};
    launch.timeout = 1500ms;
    const ChildResult result = run_child(launch);
    EXPECT_TRUE(result.timed_out) << describe(result);
    EXPECT_EQ(result.signal, SIGKILL);  // by the test, at the deadline
    EXPECT_EQ(result.err, "");
    const std::string written = control.read_available();
    EXPECT_EQ(written.size(), filler + (full ? 0 : 7)) << "full pipe: " << full;
    if (!full) {
      EXPECT_EQ(written, "enable\n");
    }
  }
}

TEST(ControlTool, ControlWriteAcceptingNothing) {
  ScratchDir dir;
  const std::string w = dir.write("w.bin", window_bytes(1));
  for (std::size_t accepted : {std::size_t{0}, std::size_t{3}}) {
    Pipe control;
    Pipe ack;
    Launch launch = launch_of(faults_program(), {"--data", "ETTh1", "--windows", w});
    launch.pass_fds = {{control.write_end(), 100}, {ack.read_end(), 101}};
    launch.env = {{"ZARN_PERF_CTL_FD", "100"},
                  {"ZARN_PERF_ACK_FD", "101"},
                  {"ZARN_FAULT_STALL_FD", "100"},
                  {"ZARN_FAULT_STALL_AFTER", std::to_string(accepted)}};
    const ChildResult result = run_child(launch);
    EXPECT_TRUE(result.exited && result.exit_code == 1) << describe(result);
    EXPECT_EQ(result.err, "error: perf control: failed to write whole buffer\n");
    EXPECT_EQ(control.read_available(), std::string("enable\n").substr(0, accepted));
  }
}

}  // namespace
}  // namespace zarn::testing
