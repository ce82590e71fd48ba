// The control channel: descriptor numbers from the environment and one
// command exchange over real pipes.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "cli/src/lib/perf_control.hpp"
#include "interrupting_timer.hpp"
#include "pipe.hpp"

namespace zarn {
namespace {

using namespace std::string_literals;
using testing::InterruptingTimer;
using testing::Pipe;
using testing::start_shielded_thread;

// Each row puts its value into the real process environment, or removes the variable, and reads it
// back through fd_from_env. The rows around the limits matter most: 2147483647 is still a number,
// while 2147483648 must give nothing and not wrap to a negative one.
TEST(FdFromEnv, AcceptsOnlyAWholeSigned32BitNumber) {
  const char* name = "ZARN_TEST_FD_VARIABLE";
  const struct {
    const char* value;  // nullptr: unset
    // A negative result such as -1 is a parsed number like any other. std::nullopt covers an unset
    // variable and malformed text alike, so a caller cannot tell those two apart.
    std::optional<std::int32_t> expected;
  } cases[] = {
      {nullptr, std::nullopt},
      {"5", 5},
      {"+5", 5},
      {"-0", 0},
      {"007", 7},
      {"-1", -1},
      {"-2147483648", INT32_MIN},
      {"2147483647", INT32_MAX},
      {"2147483648", std::nullopt},
      {"", std::nullopt},
      {" 5", std::nullopt},
      {"5\n", std::nullopt},
      {"0x5", std::nullopt},
      {"5a", std::nullopt},
      {"+", std::nullopt},
      {"\xFF"
       "5",
       std::nullopt},
  };
  for (const auto& c : cases) {
    if (c.value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, c.value, 1);
    }
    EXPECT_EQ(fd_from_env(name), c.expected) << (c.value ? c.value : "(unset)");
  }
  ::unsetenv(name);
}

// The tool's side: everything written on the acknowledgement pipe, piece by
// piece with pauses, then optionally its end closed.
struct ToolAnswer {
  std::vector<std::string> pieces;
  // While this is false the write end stays open during the exchange, and a read on the empty pipe
  // blocks without ever seeing end of file. Rows that leave it false therefore need a complete
  // acknowledgement in their pieces.
  bool close_after = false;
};

// An empty failure means the command was acknowledged; otherwise it holds the error text.
// command_bytes is what the tool would have found on the control pipe.
struct Exchange {
  std::optional<std::string> failure;
  std::string command_bytes;
};

// Plays the tool on a second thread, because the answer has to arrive while exchange_command is
// running on this one. The control pipe is drained only afterwards, which works because a short
// command fits into the pipe's buffer.
Exchange exchange_with(const ToolAnswer& answer, std::string_view command = "enable\n") {
  Pipe control;
  Pipe ack;
  std::thread tool([&] {
    for (const auto& piece : answer.pieces) {
      // The pause gives the reader time to take one piece before the next is written, so {"a",
      // "ck", "\n"} exercises an answer spread over several reads.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ack.write_text(piece);
    }
    if (answer.close_after) ack.close_write_end();
  });
  Exchange result;
  result.failure = exchange_command(control.write_end(), ack.read_end(), command);
  // The thread's lambda refers to the local ack pipe and to answer, so it must have ended before
  // this function returns. Destroying a thread that was not joined would also call std::terminate.
  tool.join();
  result.command_bytes = control.read_available();
  return result;
}

// Only the end of the received bytes decides: "xack\n" passes because its last four bytes are
// "ack\n", and so does "hello\n" followed by "ack\n".
TEST(ExchangeCommand, AcceptsAnAcknowledgementEndingInAckNewline) {
  const ToolAnswer answers[] = {
      {{"ack\n"}},  {{"a", "ck", "\n"}}, {{"a", "c", "k", "\n"}}, {{"hello\n", "ack\n"}},
      {{"xack\n"}}, {{"\0"s, "ack\n"}},  // the NUL perf leaves behind after its previous answer
  };
  for (const auto& answer : answers) {
    const Exchange result = exchange_with(answer);
    EXPECT_EQ(result.failure, std::nullopt) << "case " << &answer - answers;
    EXPECT_EQ(result.command_bytes, "enable\n");
  }
}

// The near misses show that the match is exact: upper case, a space before the newline or a
// newline inside the word each prevent it. The command still shows up on the control pipe, because
// it is written before the answer is read.
TEST(ExchangeCommand, AnythingElseBeforeEndOfFileIsNoAcknowledgement) {
  const ToolAnswer answers[] = {
      {{}, true}, {{"ack"}, true}, {{"ACK\n"}, true}, {{"ack \n"}, true}, {{"ac\nk\n"}, true},
  };
  for (const auto& answer : answers) {
    const Exchange result = exchange_with(answer, "disable\n");
    EXPECT_EQ(result.failure, "perf control: no acknowledgement") << "case " << &answer - answers;
    EXPECT_EQ(result.command_bytes, "disable\n");
  }
}

TEST(ExchangeCommand, ReadsNothingPastTheAcknowledgement) {
  Pipe control;
  Pipe ack;
  // The answers are queued before any command is sent, so this test needs no second thread.
  ack.write_text("ack\nack\nrest");
  EXPECT_EQ(exchange_command(control.write_end(), ack.read_end(), "enable\n"), std::nullopt);
  // The second "ack\n" stays unread and answers the next command at once.
  EXPECT_EQ(exchange_command(control.write_end(), ack.read_end(), "disable\n"), std::nullopt);
  // Each exchange took exactly four of the twelve bytes. Reading in larger blocks would swallow
  // the answer to the next command.
  EXPECT_EQ(ack.read_available(), "rest");
  EXPECT_EQ(control.read_available(), "enable\ndisable\n");
}

TEST(ExchangeCommand, PerfStyleAnswersSatisfyBothCommands) {
  // perf answers "ack\n" followed by a NUL byte.
  Pipe control;
  Pipe ack;
  // The s suffix keeps the NUL bytes, ten bytes in all. The first exchange takes four, the second
  // takes five beginning with the leftover NUL, and the last NUL remains.
  ack.write_text("ack\n\0ack\n\0"s);
  EXPECT_EQ(exchange_command(control.write_end(), ack.read_end(), "enable\n"), std::nullopt);
  EXPECT_EQ(exchange_command(control.write_end(), ack.read_end(), "disable\n"), std::nullopt);
  EXPECT_EQ(ack.read_available(), "\0"s);
}

TEST(ExchangeCommand, WriteFailuresCarryTheSystemText) {
  {
    Pipe control;
    Pipe ack;
    // With no reader left, the write fails with EPIPE. Such a write also raises SIGPIPE, so the
    // comparison is reached only if that signal does not end the process.
    control.close_read_end();
    EXPECT_EQ(exchange_command(control.write_end(), ack.read_end(), "enable\n"),
              "perf control: Broken pipe (os error 32)");
  }
  {
    Pipe ack;
    // Duplicating and closing gives a plausible descriptor number that is no longer open, so the
    // write gets EBADF. INT32_MIN below covers a number that can never be open.
    const int closed = ::dup(ack.read_end());
    ::close(closed);
    EXPECT_EQ(exchange_command(closed, ack.read_end(), "enable\n"), "perf control: Bad file descriptor (os error 9)");
    EXPECT_EQ(exchange_command(INT32_MIN, ack.read_end(), "enable\n"),
              "perf control: Bad file descriptor (os error 9)");
  }
}

// By the time the read fails, the command has already gone out, so it is found on the control
// pipe. A failed read gives the same text as end of file, without the system's error text that a
// failed write carries.
TEST(ExchangeCommand, AnUnusableAckDescriptorFailsAfterTheCommandIsWritten) {
  Pipe control;
  Pipe spare;
  const int closed = ::dup(spare.read_end());
  ::close(closed);
  EXPECT_EQ(exchange_command(control.write_end(), closed, "enable\n"), "perf control: no acknowledgement");
  EXPECT_EQ(control.read_available(), "enable\n");
  // A write-only descriptor cannot be read either.
  EXPECT_EQ(exchange_command(control.write_end(), control.write_end(), "disable\n"),
            "perf control: no acknowledgement");
}

// The control pipe starts out full, so writing the command has to block while the timer
// interrupts. The tool drains nothing until five deliveries were counted, so the command must
// survive all of them to get through.
TEST(Interrupted, ControlWriteIsRestartedWhileThePipeIsFull) {
  Pipe control;
  Pipe ack;
  const std::size_t prefilled = control.fill();
  std::string received;
  InterruptingTimer timer;
  std::thread tool = start_shielded_thread([&] {
    if (!InterruptingTimer::wait_for_deliveries(5)) return;
    char buffer[65536];
    // "enable\n" is seven bytes long. Once the filler and the command are in, the loop has to
    // stop, because the write end is still open and another read would block.
    while (received.size() < prefilled + 7) {
      const ssize_t got = ::read(control.read_end(), buffer, sizeof buffer);
      if (got <= 0) return;
      received.append(buffer, static_cast<std::size_t>(got));
    }
    ack.write_text("ack\n");
  });
  const auto failure = exchange_command(control.write_end(), ack.read_end(), "enable\n");
  // The tool thread fills received without a lock, so it may only be examined after the join.
  tool.join();
  EXPECT_GE(InterruptingTimer::deliveries(), 5);
  EXPECT_EQ(failure, std::nullopt);
  EXPECT_EQ(received.substr(prefilled), "enable\n");
}

TEST(ExchangeCommand, NonBlockingDescriptorsWaitForTheTool) {
  // A full control pipe and a late answer: the write and the read each get
  // EAGAIN first, which only means "not yet".
  Pipe control;
  Pipe ack;
  const std::size_t prefilled = control.fill();
  testing::set_nonblocking(control.write_end(), true);
  testing::set_nonblocking(ack.read_end(), true);
  std::string received;
  std::thread tool([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    char buffer[65536];
    while (received.size() < prefilled + 7) {
      const ssize_t got = ::read(control.read_end(), buffer, sizeof buffer);
      if (got <= 0) return;
      received.append(buffer, static_cast<std::size_t>(got));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // After "ac" the descriptor has nothing to read again, so waiting has to work in the middle of
    // an answer as well as before its first byte.
    ack.write_text("ac");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ack.write_text("k\n");
  });
  const auto failure = exchange_command(control.write_end(), ack.read_end(), "enable\n");
  if (failure) control.close_write_end();  // ends the tool's wait for the command
  tool.join();
  // On failure the test ends here, because the control pipe's write end was closed above and the
  // exchange below needs it open.
  ASSERT_EQ(failure, std::nullopt);
  EXPECT_EQ(received.substr(prefilled), "enable\n");
  // End of file stays no acknowledgement.
  ack.close_write_end();
  EXPECT_EQ(exchange_command(control.write_end(), ack.read_end(), "disable\n"), "perf control: no acknowledgement");
}

TEST(Interrupted, AnInterruptedAcknowledgementReadIsNotRestarted) {
  // Nor is an interrupted wait for a non-blocking descriptor to become readable.
  for (const bool nonblocking : {false, true}) {
    Pipe control;
    Pipe ack;
    testing::set_nonblocking(ack.read_end(), nonblocking);
    InterruptingTimer timer;
    // Nothing is written to the ack pipe and its write end stays open, so neither data nor end of
    // file can end the wait. That the call returns at all is due to an interruption, and this
    // counts as a missing acknowledgement, unlike an interrupted command write, which is resumed.
    const auto failure = exchange_command(control.write_end(), ack.read_end(), "enable\n");
    EXPECT_GE(InterruptingTimer::deliveries(), 1);
    EXPECT_EQ(failure, "perf control: no acknowledgement") << "non-blocking: " << nonblocking;
  }
}

}  // namespace
}  // namespace zarn
