#pragma once
// The control channel of a performance-counter tool that started the program:
// commands written on the descriptor named by ZARN_PERF_CTL_FD, each answered
// with "ack\n" on the descriptor named by ZARN_PERF_ACK_FD.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarn {

class PerfControl {
 public:
  // Sends `command` ("enable\n" or "disable\n") and waits for its
  // acknowledgement. Returns at once when the channel is inactive: a variable
  // unset, not a number, or -1. Any failure ends the process with status 1.
  static void send(std::string_view command);
};

// The descriptor number in the variable `name`: an optional sign and decimal
// digits within the 32-bit signed range, nothing else. Absent otherwise.
std::optional<std::int32_t> fd_from_env(const char* name);

// One exchange on given descriptors: the command written in full, then bytes
// read one per call until the last four read are "ack\n" (EAGAIN on either
// descriptor waits until it is ready). The failure message, without
// "error: ", or nothing on success.
std::optional<std::string> exchange_command(int control_fd, int ack_fd, std::string_view command);

}  // namespace zarn
