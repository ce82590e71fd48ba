#pragma once
// The two big float arrays of a run. Both live until the process ends and are
// never released. Running out of memory, here or in any operator new of the
// program, ends the process with "memory allocation of N bytes failed".

#include <cstdint>

#include "base/source_location.hpp"

namespace zarn {

// `count` floats, all +0.0, from a zeroed allocation (no pass over the memory).
float* allocate_zeroed_floats(std::uint64_t count, SourceLocation where = SourceLocation::current());

// `count` floats, each the quiet NaN 0x7FC00000.
float* allocate_nan_floats(std::uint64_t count, SourceLocation where = SourceLocation::current());

}  // namespace zarn
