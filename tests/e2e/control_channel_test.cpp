// The control channel against a scripted tool: commands, acknowledgements,
// inactive configurations and every failure.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "e2e_support.hpp"

namespace zarn::testing {
namespace {

using namespace std::string_literals;
using Answers = std::vector<std::vector<std::string>>;

struct Outcome {
  ChildResult result;
  std::string commands;
};

// Runs one child against one scripted tool. The tool's thread is already reading when the child
// starts, and finish() comes after run_child(), because it waits for the end of the control pipe,
// which the child's own copy would hold off.
Outcome run_with_tool(ControlTool::Script script, const std::vector<std::string>& args) {
  ControlTool tool(std::move(script));
  Launch launch = launch_of(program_under_test(), args);
  tool.attach(launch);
  Outcome outcome{run_child(launch), {}};
  outcome.commands = tool.finish();
  return outcome;
}

TEST(HarnessControl, EachCommandWaitsForItsAcknowledgement) {
  ScratchDir dir;
  const std::string w = make_windows(dir, 2);
  // Each inner list is the answer to one command and each string in it a separate write. In the
  // fourth case the program receives "ack\n\0ack\n\0", so the NUL left from the first answer must
  // not spoil the match of the second. In the last case "disable\n" gets no answer of its own and
  // must be satisfied by the line already waiting in the pipe.
  const Answers cases[] = {
      {{"ack\n"}, {"ack\n"}},
      {{"a", "ck", "\n"}, {"ac", "k\n"}},          // in pieces
      {{"ready\n", "ack\n"}, {"noise", "ack\n"}},  // after another line
      {{"ack\n\0"s}, {"ack\n\0"s}},                // as perf answers
      {{"ack\nack\n"}},                            // twice: the second answers "disable\n"
  };
  for (const auto& answers : cases) {
    const Outcome outcome = run_with_tool({answers}, {"--data", "ETTh1", "--windows", w});
    EXPECT_TRUE(outcome.result.exited && outcome.result.exit_code == 0) << describe(outcome.result);
    EXPECT_TRUE(is_report_line(outcome.result.err, "ETTh1", 2, 1, 1)) << outcome.result.err;
    EXPECT_EQ(outcome.commands, "enable\ndisable\n");
  }
}

TEST(HarnessControl, AcceptsASignedDescriptorNumber) {
  ScratchDir dir;
  const std::string w = make_windows(dir, 1);
  ControlTool tool({{{"ack\n"}, {"ack\n"}}});
  Launch launch = launch_of(program_under_test(), {"--data", "ETTh1", "--windows", w});
  tool.attach(launch);
  // attach() has already added these names with "100" and "101"; the test relies on the later
  // entries taking effect. Both texts must be read as decimal: "0101" is descriptor 101, whereas
  // an octal reading would give 65.
  launch.env.emplace_back("ZARN_PERF_CTL_FD", "+100");
  launch.env.emplace_back("ZARN_PERF_ACK_FD", "0101");
  const ChildResult result = run_child(launch);
  EXPECT_TRUE(result.exited && result.exit_code == 0) << describe(result);
  EXPECT_EQ(tool.finish(), "enable\ndisable\n");
}

TEST(HarnessControl, UnusableSettingsLeaveTheChannelInactive) {
  ScratchDir dir;
  const std::string w = make_windows(dir, 1);
  using Setting = std::optional<std::string>;
  // One bad half is enough to switch the whole channel off, even if the other names an open
  // descriptor. "2147483748" is 2^31 + 100, too large for an int, and must not be cut down to some
  // other number. "0x64" would be 100 in hexadecimal but is not accepted.
  const struct {
    Setting control, ack;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"100", std::nullopt},
      {std::nullopt, "101"},
      {"-1", "101"},  // -1 names no descriptor: nothing is ever written with it
      {"100", "-1"},
      {" 100", "101"},
      {"100\n", "101"},
      {"0x64", "101"},
      {"100a", "101"},
      {"", "101"},
      {"100", "+-101"},
      {"2147483748", "101"},
      {"100", "\xFF"},
  };
  for (const auto& c : cases) {
    // The tool stands ready to acknowledge both commands, so a channel that is active by mistake
    // does not hang: the run ends normally and the commands show up in the last check of the loop.
    ControlTool tool({{{"ack\n"}, {"ack\n"}}});
    Launch launch = launch_of(program_under_test(), {"--data", "ETTh1", "--windows", w});
    tool.attach(launch);
    launch.env.emplace_back("ZARN_PERF_CTL_FD", c.control);
    launch.env.emplace_back("ZARN_PERF_ACK_FD", c.ack);
    const ChildResult result = run_child(launch);
    EXPECT_TRUE(result.exited && result.exit_code == 0) << describe(result);
    EXPECT_TRUE(is_report_line(result.err, "ETTh1", 1, 1, 1)) << result.err;
    // The loop variable is a reference into the array, so the pointer difference is the index of
    // the case.
    EXPECT_EQ(tool.finish(), "") << "case " << &c - cases;
  }
}

TEST(HarnessControl, NonBlockingDescriptorsWaitForTheTool) {
  // O_NONBLOCK on the program's ends: a full control pipe, and an answer that
  // comes late, each give EAGAIN first, which only means "not yet".
  ScratchDir dir;
  const std::string w = make_windows(dir, 1);
  for (const bool control_full : {false, true}) {
    Pipe control;
    Pipe ack;
    // fill() gives the number of bytes put into the pipe, which the tool has to drain before it
    // meets the first command.
    const std::size_t filler = control_full ? control.fill() : 0;
    // O_NONBLOCK belongs to the open file description, so setting it here also holds for the
    // copies the child gets as 100 and 101. The tool's own ends are separate descriptions and keep
    // blocking.
    set_nonblocking(control.write_end(), true);
    set_nonblocking(ack.read_end(), true);
    std::string received;
    std::thread tool([&] {
      char byte;
      // Running total of bytes due so far. With a filler of 4096 it becomes 4103 after "enable\n"
      // and 4111 after "disable\n".
      std::size_t wanted = filler;
      for (const std::string command : {"enable\n", "disable\n"}) {
        // Leaves a full pipe full for a while, so that the program's first write finds no room.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        wanted += command.size();
        // Reading single bytes up to the total never takes part of a later command, and a read of
        // 0 bytes ends the loop when no write end is left.
        while (received.size() < wanted && ::read(control.read_end(), &byte, 1) == 1) {
          received += byte;
        }
        if (received.size() < wanted) return;  // the program has gone
        // The command has been read but not answered, so the program finds the acknowledgement
        // pipe empty for this time.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ack.write_text("ack\n");
      }
    });
    Launch launch = launch_of(program_under_test(), {"--data", "ETTh1", "--windows", w});
    launch.pass_fds = {{control.write_end(), 100}, {ack.read_end(), 101}};
    launch.env = {{"ZARN_PERF_CTL_FD", "100"}, {"ZARN_PERF_ACK_FD", "101"}};
    const ChildResult result = run_child(launch);
    control.close_write_end();  // the tool's reads end with the program
    // The thread writes received without a lock; it may be read here only after the join.
    tool.join();
    EXPECT_TRUE(result.exited && result.exit_code == 0) << describe(result) << "; control pipe full: " << control_full;
    EXPECT_TRUE(is_report_line(result.err, "ETTh1", 1, 1, 1)) << result.err;
    // 15 is 7 bytes of "enable\n" plus 8 of "disable\n". This has to be an ASSERT, since substr()
    // below throws if fewer bytes than the filler arrived.
    ASSERT_EQ(received.size(), filler + 15);
    EXPECT_EQ(received.substr(filler), "enable\ndisable\n");
  }
}

TEST(HarnessControl, FailuresEndTheRunBeforeTheReportLine) {
  ScratchDir dir;
  const std::string w = make_windows(dir, 1);
  const std::string out = dir.file("out.bin");
  const std::vector<std::string> args = {"--data", "ETTh1", "--windows", w, "--out", out};
  const std::string no_ack = "error: perf control: no acknowledgement\n";
  // The flag makes the tool close its acknowledgement end after the last scripted answer, or at
  // once if there is none. "enable\n" is still expected in the first case because the program
  // writes the command before it looks for the answer.
  const struct {
    ControlTool::Script script;
    std::string commands;
  } cases[] = {
      {{{}, true}, "enable\n"},                    // acknowledgement descriptor at end of file
      {{{{"ack"}}, true}, "enable\n"},             // no line feed before the end
      {{{{"ACK\n"}}, true}, "enable\n"},           // capitals
      {{{{"ack\n"}}, true}, "enable\ndisable\n"},  // "disable\n" never acknowledged
  };
  for (const auto& c : cases) {
    const Outcome outcome = run_with_tool(c.script, args);
    EXPECT_TRUE(outcome.result.exited && outcome.result.exit_code == 1) << describe(outcome.result);
    // No report line: it waits for the second acknowledgement.
    EXPECT_EQ(outcome.result.err, no_ack);
    EXPECT_EQ(outcome.commands, c.commands);
    // A failed acknowledgement must also keep the forecast file from being created, even in the
    // last case, where only "disable\n" went unanswered.
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

TEST(HarnessControl, DescriptorFailuresCarryTheSystemText) {
  ScratchDir dir;
  const std::string w = make_windows(dir, 1);
  const std::string bad_fd = "error: perf control: Bad file descriptor (os error 9)\n";
  const std::vector<std::string> args = {"--data", "ETTh1", "--windows", w};

  // Numbers naming no open descriptor.
  for (const std::string control : {"99", "-2147483648", "2147483647"}) {
    // The write end stays open and silent, so a program that went on to wait for an answer would
    // get neither data nor an end of file.
    Pipe ack;
    Launch launch = launch_of(program_under_test(), args);
    launch.pass_fds.emplace_back(ack.read_end(), 101);
    launch.env.emplace_back("ZARN_PERF_CTL_FD", control);
    launch.env.emplace_back("ZARN_PERF_ACK_FD", "101");
    const ChildResult result = run_child(launch);
    EXPECT_TRUE(result.exited && result.exit_code == 1) << describe(result);
    EXPECT_EQ(result.err, bad_fd) << control;
  }

  // A control pipe whose reader is gone: EPIPE, not death by SIGPIPE.
  {
    Pipe control;
    Pipe ack;
    // Closed before the launch, so that the very first command already finds no reader.
    control.close_read_end();
    Launch launch = launch_of(program_under_test(), args);
    launch.pass_fds = {{control.write_end(), 100}, {ack.read_end(), 101}};
    launch.env = {{"ZARN_PERF_CTL_FD", "100"}, {"ZARN_PERF_ACK_FD", "101"}};
    const ChildResult result = run_child(launch);
    EXPECT_TRUE(result.exited && result.exit_code == 1) << describe(result);
    EXPECT_EQ(result.err, "error: perf control: Broken pipe (os error 32)\n");
  }

  // An acknowledgement number naming no descriptor: the command goes out first.
  {
    Pipe control;
    Launch launch = launch_of(program_under_test(), args);
    launch.pass_fds = {{control.write_end(), 100}};
    // 102 is not among the passed descriptors. Failing to read the answer gives the general
    // message, not the system text that a failed write gives.
    launch.env = {{"ZARN_PERF_CTL_FD", "100"}, {"ZARN_PERF_ACK_FD", "102"}};
    const ChildResult result = run_child(launch);
    EXPECT_TRUE(result.exited && result.exit_code == 1) << describe(result);
    EXPECT_EQ(result.err, "error: perf control: no acknowledgement\n");
    // The test still holds the read end, so the command stays in the pipe after the child has
    // exited.
    EXPECT_EQ(control.read_available(), "enable\n");
  }
}

}  // namespace
}  // namespace zarn::testing
