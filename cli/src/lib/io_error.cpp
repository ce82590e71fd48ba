#include "cli/src/lib/io_error.hpp"

#include <cstring>

namespace zarn {
namespace {

// strerror_r comes in two shapes, chosen by feature macros: the GNU one
// returns the text (possibly not in the buffer), the XSI one fills the buffer.
[[maybe_unused]] const char* pick_text(const char* returned, const char*) { return returned; }
[[maybe_unused]] const char* pick_text(int failed, const char* buffer) {
  return failed == 0 ? buffer : "Unknown error";
}

}  // namespace

std::string os_error_text(int code) {
  char buffer[256] = {};
  const char* text = pick_text(::strerror_r(code, buffer, sizeof buffer), buffer);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

std::string describe(const IoError& error) {
  switch (error.kind) {
    case IoError::Kind::UnexpectedEof:
      return "failed to fill whole buffer";
    case IoError::Kind::WriteZero:
      return "failed to write whole buffer";
    case IoError::Kind::System:
      break;
  }
  return os_error_text(error.code);
}

}  // namespace zarn
