/*
 * Sends text to standard error through write_all, whose returned error becomes exit status 1.
 */
#include "cli/src/lib/stderr_writer.hpp"

#include <unistd.h>

#include <cstdlib>
#include <span>

#include "cli/src/lib/descriptor_io.hpp"

namespace zarn {

void write_to_stderr(std::string_view text) {
  if (write_all(STDERR_FILENO, std::as_bytes(std::span(text)))) std::exit(1);
}

}  // namespace zarn
