#pragma once
// Broken internal preconditions and resource exhaustion end the process at once:
// one diagnostic on standard error naming the condition and where it was
// detected, then abort(). No exit handler runs and nothing is released.

#include <cstddef>
#include <string_view>
#include "base/source_location.hpp"

namespace zarn {

[[noreturn]] void fatal(std::string_view message, SourceLocation where = SourceLocation::current());

// "memory allocation of N bytes failed"
[[noreturn]] void fatal_allocation(std::size_t bytes, SourceLocation where = SourceLocation::current());

// "index out of bounds: the len is LEN but the index is INDEX"
[[noreturn]] void fatal_index(std::size_t len, std::size_t index, SourceLocation where = SourceLocation::current());

}  // namespace zarn
