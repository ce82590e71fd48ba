#include "cli/src/lib/exit.hpp"

#include <cstdlib>
#include <string>

#include "cli/src/lib/control_bytes.hpp"
#include "cli/src/lib/stderr_writer.hpp"
#include "cli/src/lib/usage.hpp"

namespace zarn {

void exit_usage(const ModelSpec& spec) {
  write_to_stderr(usage_text(spec));
  std::exit(2);
}

void exit_error(std::string_view message) {
  // One write for the whole line, so nothing can come between its pieces. The
  // message may carry paths and names as typed: escaped, it stays one line.
  std::string line = "error: ";
  line += escape_control_bytes(message);
  line += '\n';
  write_to_stderr(line);
  std::exit(1);
}

void exit_io_error(std::string_view path, const IoError& error) {
  std::string message(path);
  message += ": ";
  message += describe(error);
  exit_error(message);
}

void exit_success() { std::exit(0); }

}  // namespace zarn
