#include "cli/src/lib/perf_control.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <span>

#include "cli/src/lib/decimal.hpp"
#include "cli/src/lib/descriptor_io.hpp"
#include "cli/src/lib/exit.hpp"
#include "cli/src/lib/utf8.hpp"

namespace zarn {
namespace {

constexpr std::string_view ACK = "ack\n";

}  // namespace

std::optional<std::int32_t> fd_from_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  const std::string_view text(value);
  if (!is_valid_utf8(text)) return std::nullopt;
  return parse_signed_decimal(text);
}

std::optional<std::string> exchange_command(int control_fd, int ack_fd, std::string_view command) {
  if (auto error = write_all(control_fd, std::as_bytes(std::span(command)))) {
    return "perf control: " + describe(*error);
  }
  // Only the last four bytes ever matter; whatever the tool sends before its
  // "ack\n" (an earlier line, the NUL that perf appends) is passed over.
  char last[4] = {};
  std::size_t seen = 0;
  while (seen < ACK.size() || std::string_view(last, 4) != ACK) {
    char byte;
    // One byte per call, so nothing after the acknowledgement is consumed. An
    // interrupted read is not restarted: it counts as no acknowledgement. On a
    // non-blocking descriptor, EAGAIN only means the answer has not come yet:
    // wait until it is readable (an interrupted wait counts as an interrupted
    // read) and read again.
    const ssize_t got = ::read(ack_fd, &byte, 1);
    if (got < 0 && errno == EAGAIN && wait_until_ready(ack_fd, POLLIN)) continue;
    if (got != 1) return std::string("perf control: no acknowledgement");
    last[0] = last[1];
    last[1] = last[2];
    last[2] = last[3];
    last[3] = byte;
    ++seen;
  }
  return std::nullopt;
}

void PerfControl::send(std::string_view command) {
  // Looked up afresh on every call; nothing is kept between commands.
  const auto control_fd = fd_from_env("ZARN_PERF_CTL_FD");
  const auto ack_fd = fd_from_env("ZARN_PERF_ACK_FD");
  if (!control_fd || !ack_fd) return;
  // -1 names no descriptor: such a channel is treated as not configured, and
  // the control number is tested first.
  if (*control_fd == -1 || *ack_fd == -1) return;
  if (auto failure = exchange_command(*control_fd, *ack_fd, command)) exit_error(*failure);
}

}  // namespace zarn
