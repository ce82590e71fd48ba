#pragma once
// The three ways the harness ends the process on an error it detects itself.

#include <string_view>

#include "cli/src/lib/io_error.hpp"
#include "cli/src/lib/model_spec.hpp"

namespace zarn {

// The usage text on standard error, status 2.
[[noreturn]] void exit_usage(const ModelSpec& spec);

// "error: " + message + "\n" on standard error, status 1, with the message's
// control bytes escaped (escape_control_bytes).
[[noreturn]] void exit_error(std::string_view message);

// exit_error(path + ": " + describe(error)).
[[noreturn]] void exit_io_error(std::string_view path, const IoError& error);

// The end of a complete run: status 0.
[[noreturn]] void exit_success();

}  // namespace zarn
