#pragma once
// Process-wide settings made before main runs, and the argument vector the
// process was started with (main's own arguments are not handed to the harness).

#include <span>

namespace zarn {

// The entries of the process's argument vector: up to the argument count, or
// up to the first null entry if one comes earlier.
std::span<char* const> process_arguments();

}  // namespace zarn
