#pragma once
// std::source_location where the library has it; clang 14 with libstdc++ 12 does
// not, and gets the same three facts from its builtins.

#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>
namespace zarn {
using SourceLocation = std::source_location;
}
#else
namespace zarn {
class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                          unsigned column = __builtin_COLUMN()) noexcept {
    SourceLocation where;
    where.file_ = file;
    where.line_ = line;
    where.column_ = column;
    return where;
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr unsigned line() const noexcept { return line_; }
  constexpr unsigned column() const noexcept { return column_; }

 private:
  const char* file_ = "";
  unsigned line_ = 0;
  unsigned column_ = 0;
};
}  // namespace zarn
#endif
