#pragma once

#include <ctime>

#include "base/source_location.hpp"

namespace zarn {

// CLOCK_MONOTONIC now; a failed reading is fatal.
timespec monotonic_now(SourceLocation where = SourceLocation::current());

}  // namespace zarn
