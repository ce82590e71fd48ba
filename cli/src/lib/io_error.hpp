#pragma once
// The failure of a file or descriptor operation, and its text in messages.

#include <string>

namespace zarn {

struct IoError {
  enum class Kind {
    System,         // `code` is the errno value
    UnexpectedEof,  // the data ended before the expected number of bytes
    WriteZero,      // a write call accepted no byte
  };
  Kind kind;
  int code = 0;

  static IoError from_errno(int code) { return {Kind::System, code}; }
  friend bool operator==(const IoError&, const IoError&) = default;
};

// "No such file or directory (os error 2)", "failed to fill whole buffer",
// "failed to write whole buffer".
std::string describe(const IoError& error);

// The C library's description of an errno value followed by " (os error N)".
std::string os_error_text(int code);

}  // namespace zarn
