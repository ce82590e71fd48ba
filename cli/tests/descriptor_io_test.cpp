// Whole-buffer reads and writes: restarts, partial transfers, early ends and
// errors, first through scripted system calls, then through real pipes and
// FIFOs, blocking and non-blocking, with a signal arriving while the call or
// the wait for readiness blocks.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cli/src/lib/descriptor_io.hpp"
#include "cli/src/lib/io_error.hpp"
#include "interrupting_timer.hpp"
#include "pipe.hpp"
#include "scratch.hpp"

namespace zarn {
namespace {

using testing::InterruptingTimer;
using testing::Pipe;
using testing::start_shielded_thread;

// One scripted result: that many bytes transferred, or -1 with `error`.
struct Step {
  // A negative result makes the call fail, a positive one moves that many bytes, and zero stands
  // for end of file in a read or no progress in a write.
  ssize_t result;
  // Read only when `result` is negative, so plain transfers can be written as {3}.
  int error = 0;
};

// State of one scripted run. `next` indexes the step to return, while `asked` and `offsets` gain
// one entry per call. `base` must point at the start of the buffer under test before the first
// call, because offsets are measured from it.
struct Script {
  std::vector<Step> steps;
  std::size_t next = 0;
  std::string source;  // bytes handed out by reads
  std::string sink;    // bytes taken by writes
  std::vector<std::size_t> asked;
  std::vector<std::ptrdiff_t> offsets;
  const std::byte* base = nullptr;
};
// The scripted calls have the signatures of read and write, with no room for a context argument,
// so they find their script here. It points at a local of the running case and is reset to null
// when the loop ends.
Script* script = nullptr;

// Records one call and returns its scripted step; a failing step sets errno.
Step take_step(const void* buffer, std::size_t count) {
  script->asked.push_back(count);
  script->offsets.push_back(static_cast<const std::byte*>(buffer) - script->base);
  // at() throws once the steps run out, so a transfer that makes more calls than scripted fails
  // the test instead of reading past the vector.
  const Step step = script->steps.at(script->next++);
  // errno is left alone on success, as real system calls leave it meaningful only after a failure.
  if (step.result < 0) errno = step.error;
  return step;
}

// Hands out the next bytes of `source`. Nothing clamps the step, so a scripted result must exceed
// neither `count` nor what is left in `source`.
ssize_t scripted_read(int, void* buffer, std::size_t count) {
  const Step step = take_step(buffer, count);
  if (step.result < 0) return -1;
  std::memcpy(buffer, script->source.data(), static_cast<std::size_t>(step.result));
  // Dropping the delivered bytes makes the next read continue the text: results 3, 4 and 3 deliver
  // "012", "3456" and "789".
  script->source.erase(0, static_cast<std::size_t>(step.result));
  return step.result;
}

// Keeps just the bytes the step accepts, so the tail of a partial write has to be offered again to
// reach `sink`. A failing step adds nothing.
ssize_t scripted_write(int, const void* buffer, std::size_t count) {
  const Step step = take_step(buffer, count);
  if (step.result < 0) return -1;
  script->sink.append(static_cast<const char*>(buffer), static_cast<std::size_t>(step.result));
  return step.result;
}

const Step INTERRUPTED{-1, EINTR};

// `outcome` is empty for success. `asked` lists the byte count expected in each call, which is
// what remained of the ten bytes at that moment.
struct ScriptCase {
  std::vector<Step> steps;
  std::optional<IoError> outcome;
  std::vector<std::size_t> asked;
};

TEST(ReadExact, FollowsEachCallResult) {
  // In the second case 10 bytes are asked for and 3 arrive, so 7 are asked for; the interrupted
  // call is repeated with the same 7, then 4 arrive and the last call asks for 3.
  const ScriptCase cases[] = {
      {{{10}}, std::nullopt, {10}},
      {{{3}, INTERRUPTED, {4}, {3}}, std::nullopt, {10, 7, 7, 3}},
      {{INTERRUPTED, INTERRUPTED, {10}}, std::nullopt, {10, 10, 10}},
      {{{3}, {0}}, IoError{IoError::Kind::UnexpectedEof}, {10, 7}},
      {{{0}}, IoError{IoError::Kind::UnexpectedEof}, {10}},
      {{{2}, {-1, EIO}}, IoError::from_errno(EIO), {10, 8}},
      // EAGAIN: the call is repeated once the descriptor is ready.
      {{{-1, EAGAIN}, {10}}, std::nullopt, {10, 10}},
      {{{4}, {-1, EAGAIN}, {-1, EAGAIN}, {6}}, std::nullopt, {10, 6, 6, 6}},
      {{{-1, EAGAIN}, {0}}, IoError{IoError::Kind::UnexpectedEof}, {10, 10}},
  };
  // What the scripted calls are given: a pipe holding a byte, always
  // readable, so that a wait after EAGAIN returns at once.
  Pipe readable;
  // The scripted read does not touch the descriptor, so this one byte stays in the pipe and serves
  // each case in the loop.
  readable.write_text("r");
  for (const auto& c : cases) {
    std::string buffer(10, '\0');
    Script s;
    s.steps = c.steps;
    s.source = "0123456789";
    // The buffer is not resized after this, so the pointer stays valid for the offsets taken
    // during the calls.
    s.base = reinterpret_cast<const std::byte*>(buffer.data());
    script = &s;
    const auto outcome = read_exact(readable.read_end(), std::as_writable_bytes(std::span(buffer)), scripted_read);
    EXPECT_EQ(outcome, c.outcome) << "case " << &c - cases;
    EXPECT_EQ(s.asked, c.asked) << "case " << &c - cases;
    // Steps left over would mean that the transfer gave up early, for example by treating EINTR as
    // final.
    EXPECT_EQ(s.next, c.steps.size()) << "case " << &c - cases;
    // Every call continues where the previous one stopped.
    std::ptrdiff_t expected_offset = 0;
    for (std::size_t i = 0; i < s.offsets.size(); ++i) {
      EXPECT_EQ(s.offsets[i], expected_offset);
      // Interrupted and not-ready calls move nothing. For results 4, EAGAIN, EAGAIN, 6 the
      // expected offsets are 0, 4, 4, 4.
      if (c.steps[i].result > 0) expected_offset += c.steps[i].result;
    }
    if (!c.outcome) {
      EXPECT_EQ(buffer, "0123456789");
    }
  }
  // The last Script went out of scope with its loop pass, so the pointer would otherwise dangle.
  script = nullptr;
}

TEST(WriteAll, FollowsEachCallResult) {
  // A zero result is an error of its own here, WriteZero, where the read cases report
  // UnexpectedEof. Retrying it could loop without progress.
  const ScriptCase cases[] = {
      {{{10}}, std::nullopt, {10}},
      {{{1}, INTERRUPTED, {6}, {3}}, std::nullopt, {10, 9, 9, 3}},
      {{{4}, {0}}, IoError{IoError::Kind::WriteZero}, {10, 6}},
      {{{-1, ENOSPC}}, IoError::from_errno(ENOSPC), {10}},
      {{{5}, {-1, EPIPE}}, IoError::from_errno(EPIPE), {10, 5}},
      {{{-1, EAGAIN}, {10}}, std::nullopt, {10, 10}},
      {{{3}, {-1, EAGAIN}, {-1, EAGAIN}, {7}}, std::nullopt, {10, 7, 7, 7}},
      {{{-1, EAGAIN}, {-1, EPIPE}}, IoError::from_errno(EPIPE), {10, 10}},
  };
  // An empty pipe's write end is always writable.
  Pipe writable;
  for (const auto& c : cases) {
    const std::string data = "abcdefghij";
    Script s;
    s.steps = c.steps;
    s.base = reinterpret_cast<const std::byte*>(data.data());
    script = &s;
    const auto outcome = write_all(writable.write_end(), std::as_bytes(std::span(data)), scripted_write);
    EXPECT_EQ(outcome, c.outcome) << "case " << &c - cases;
    EXPECT_EQ(s.asked, c.asked) << "case " << &c - cases;
    EXPECT_EQ(s.next, c.steps.size()) << "case " << &c - cases;
    // Holds for failed cases too: after results 4 and 0 the sink must be "abcd", a prefix of the
    // data without gaps or repeats.
    EXPECT_EQ(s.sink, data.substr(0, s.sink.size()));
    if (!c.outcome) {
      EXPECT_EQ(s.sink, data);
    }
  }
  script = nullptr;
}

// The wording and numbers of the system errors are those of Linux with glibc. The two kinds that
// do not come from errno have fixed texts and no number.
TEST(IoErrorText, SystemErrorsCarryTheirNumber) {
  EXPECT_EQ(describe(IoError::from_errno(ENOENT)), "No such file or directory (os error 2)");
  EXPECT_EQ(describe(IoError::from_errno(EPIPE)), "Broken pipe (os error 32)");
  EXPECT_EQ(describe(IoError::from_errno(ENOSPC)), "No space left on device (os error 28)");
  EXPECT_EQ(describe(IoError::from_errno(9999)), "Unknown error 9999 (os error 9999)");
  EXPECT_EQ(describe(IoError{IoError::Kind::UnexpectedEof}), "failed to fill whole buffer");
  EXPECT_EQ(describe(IoError{IoError::Kind::WriteZero}), "failed to write whole buffer");
}

std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  // i * 7 alone repeats every 256 bytes, which could hide a block put in the wrong place. The i /
  // 251 term shifts later rounds: byte 0 is 0, but byte 256 is 1.
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return text;
}

TEST(ReadExact, GathersShortReadsFromAPipe) {
  Pipe pipe;
  const std::string sent = pattern(300000);  // more than a pipe holds
  // The writer needs its own thread, since writing this much before the first read would block on
  // the full pipe.
  std::thread writer([&] {
    std::size_t offset = 0;
    // Piece sizes run 1, 4, 13, 40 and so on, and the remainder keeps them between 1 and 40000, so
    // reads meet both tiny and large pieces.
    for (std::size_t piece = 1; offset < sent.size(); piece = piece * 3 % 40000 + 1) {
      const std::size_t size = std::min(piece, sent.size() - offset);
      pipe.write_text(std::string_view(sent).substr(offset, size));
      offset += size;
    }
  });
  std::string received(sent.size(), '\0');
  EXPECT_EQ(read_exact(pipe.read_end(), std::as_writable_bytes(std::span(received))), std::nullopt);
  writer.join();
  EXPECT_EQ(received, sent);
}

TEST(ReadExact, ReportsAPipeThatEndsEarly) {
  Pipe pipe;
  pipe.write_text("12345");
  // With the write end open, the read would wait for the missing five bytes instead of seeing the
  // end of file.
  pipe.close_write_end();
  std::string buffer(10, '\0');
  EXPECT_EQ(read_exact(pipe.read_end(), std::as_writable_bytes(std::span(buffer))),
            IoError{IoError::Kind::UnexpectedEof});
  // Bytes that arrived before the failure stay in the caller's buffer.
  EXPECT_EQ(buffer.substr(0, 5), "12345");
}

TEST(WriteAll, ContinuesPartialWritesIntoASlowPipe) {
  Pipe pipe;
  const std::string sent = pattern(1 << 20);
  std::string received;
  std::thread reader([&] {
    char buffer[1000];
    for (;;) {
      const ssize_t got = ::read(pipe.read_end(), buffer, sizeof buffer);
      if (got <= 0) break;
      received.append(buffer, static_cast<std::size_t>(got));
    }
  });
  EXPECT_EQ(write_all(pipe.write_end(), std::as_bytes(std::span(sent))), std::nullopt);
  // The reader's loop ends when read returns 0, which needs the write end closed, so this must
  // come before the join.
  pipe.close_write_end();
  reader.join();
  EXPECT_EQ(received, sent);
}

// Under the default action SIGPIPE would end the test process inside the write. An EPIPE that
// comes back as an error shows that the signal does not have that effect here.
TEST(WriteAll, ReportsBrokenPipeInsteadOfDyingOfSigpipe) {
  Pipe pipe;
  pipe.close_read_end();
  const std::string data = "enable\n";
  const auto error = write_all(pipe.write_end(), std::as_bytes(std::span(data)));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(describe(*error), "Broken pipe (os error 32)");
}

// Blocking descriptors block in the read or write; non-blocking ones get
// EAGAIN and block in the wait for readiness. Either is restarted.
// EAGAIN on a non-blocking descriptor means "not yet": the transfer waits
// for the other side and completes, byte for byte.
TEST(NonBlocking, ReadWaitsForDataThatComesLater) {
  Pipe pipe;
  testing::set_nonblocking(pipe.read_end(), true);
  const std::string sent = pattern(200000);  // more than a pipe holds
  std::thread writer([&] {
    // The delay gives the read time to find the pipe empty and go through its EAGAIN path first.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Until EPIPE, should the read have given up early.
    for (std::size_t at = 0; at < sent.size();) {
      const ssize_t put = ::write(pipe.write_end(), sent.data() + at, sent.size() - at);
      if (put <= 0) break;
      at += static_cast<std::size_t>(put);
    }
  });
  std::string received(sent.size(), '\0');
  const auto outcome = read_exact(pipe.read_end(), std::as_writable_bytes(std::span(received)));
  // After a failed read the writer may be blocked on a full pipe. Closing the read end makes its
  // write fail, so that the join returns.
  if (outcome) pipe.close_read_end();
  writer.join();
  // Asserted after the join, because leaving the test with a joinable std::thread would terminate
  // the process.
  ASSERT_EQ(outcome, std::nullopt);
  EXPECT_EQ(received, sent);
  // End of file stays what it was.
  pipe.close_write_end();
  // The pipe is drained and has no writer now, so a non-blocking read returns 0, not EAGAIN, and
  // must not lead to another wait.
  EXPECT_EQ(read_exact(pipe.read_end(), std::as_writable_bytes(std::span(received))),
            IoError{IoError::Kind::UnexpectedEof});
}

TEST(NonBlocking, WriteWaitsWhileAFullPipeIsDrainedLater) {
  Pipe pipe;
  // The pipe is full before the write starts, so the first attempt cannot proceed. The filler
  // comes out first, and its size tells where the real data begins.
  const std::size_t prefilled = pipe.fill();
  testing::set_nonblocking(pipe.write_end(), true);
  const std::string sent = pattern(200000);
  std::string received;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    received = pipe.read_all();
  });
  EXPECT_EQ(write_all(pipe.write_end(), std::as_bytes(std::span(sent))), std::nullopt);
  pipe.close_write_end();
  reader.join();
  ASSERT_EQ(received.size(), prefilled + sent.size());
  EXPECT_EQ(received.substr(prefilled), sent);
}

// The wait for writability must also end when the last reader disappears; the write repeated after
// it then reports EPIPE.
TEST(NonBlocking, AReaderGoneDuringTheWaitIsABrokenPipe) {
  Pipe pipe;
  pipe.fill();
  testing::set_nonblocking(pipe.write_end(), true);
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pipe.close_read_end();
  });
  const std::string data = "enable\n";
  const auto error = write_all(pipe.write_end(), std::as_bytes(std::span(data)));
  closer.join();
  EXPECT_EQ(error, IoError::from_errno(EPIPE));
}

TEST(Interrupted, ReadIsRestartedWhileBlockedOnAnEmptyPipe) {
  for (const bool nonblocking : {false, true}) {
    Pipe pipe;
    testing::set_nonblocking(pipe.read_end(), nonblocking);
    InterruptingTimer timer;
    std::thread writer = start_shielded_thread([&] {
      // The data is held back until five signals were delivered, so the read has to outlast them.
      // The text is ten bytes, exactly what the buffer asks for.
      if (InterruptingTimer::wait_for_deliveries(5)) pipe.write_text("late data!");
    });
    std::string buffer(10, '\0');
    const auto outcome = read_exact(pipe.read_end(), std::as_writable_bytes(std::span(buffer)));
    writer.join();
    EXPECT_GE(InterruptingTimer::deliveries(), 5);
    EXPECT_EQ(outcome, std::nullopt) << "non-blocking: " << nonblocking;
    EXPECT_EQ(buffer, "late data!");
  }
}

// The full pipe holds the write back while signals arrive, and draining starts after the fifth.
// Blocking mode covers an interrupted write, non-blocking mode an interrupted wait.
TEST(Interrupted, WriteIsRestartedWhileBlockedOnAFullPipe) {
  for (const bool nonblocking : {false, true}) {
    Pipe pipe;
    const std::size_t prefilled = pipe.fill();
    testing::set_nonblocking(pipe.write_end(), nonblocking);
    const std::string sent = pattern(100000);
    std::string received;
    InterruptingTimer timer;
    std::thread reader = start_shielded_thread([&] {
      if (InterruptingTimer::wait_for_deliveries(5)) received = pipe.read_all();
    });
    const auto outcome = write_all(pipe.write_end(), std::as_bytes(std::span(sent)));
    pipe.close_write_end();
    reader.join();
    EXPECT_GE(InterruptingTimer::deliveries(), 5);
    EXPECT_EQ(outcome, std::nullopt) << "non-blocking: " << nonblocking;
    ASSERT_EQ(received.size(), prefilled + sent.size());
    EXPECT_EQ(received.substr(prefilled), sent);
  }
}

// Opening a FIFO for writing blocks until some process or thread opens it for reading, which gives
// the signals a blocked open to interrupt.
TEST(Interrupted, OpenIsRestartedWhileAFifoWaitsForItsReader) {
  testing::ScratchDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int reader_fd = -1;
  InterruptingTimer timer;
  std::thread reader = start_shielded_thread([&] {
    if (InterruptingTimer::wait_for_deliveries(5)) reader_fd = ::open(fifo.c_str(), O_RDONLY);
  });
  const Opened opened = open_restarting(fifo.c_str(), O_WRONLY | O_CLOEXEC, 0666);
  reader.join();
  EXPECT_GE(InterruptingTimer::deliveries(), 5);
  EXPECT_EQ(opened.error, std::nullopt);
  EXPECT_GE(opened.fd, 0);
  // The close-on-exec flag must reach the real open on the restarted call as well.
  EXPECT_NE(::fcntl(opened.fd, F_GETFD) & FD_CLOEXEC, 0);
  ::close(opened.fd);
  ::close(reader_fd);
}

// A failure other than an interruption is returned at once, with -1 as descriptor and the error
// filled in.
TEST(OpenRestarting, ReportsTheSystemError) {
  const Opened opened = open_restarting("/nonexistent/zarn/file", O_RDONLY | O_CLOEXEC, 0666);
  EXPECT_EQ(opened.fd, -1);
  EXPECT_EQ(opened.error, IoError::from_errno(ENOENT));
}

}  // namespace
}  // namespace zarn
