#pragma once
// The latency program from its command line to its exit status.

#include <cstdint>
#include <string_view>

#include "cli/src/lib/model_spec.hpp"

namespace zarn::latency {

// Builds one model of `threads` threads pinned to the CPUs of `cpu_list` (a
// CPU list; its calling thread to the first, its workers to the rest; empty:
// not pinned), with the kernel the environment names.
using PlacedFactory = FactoryResult (*)(std::string_view data, std::uint64_t threads, std::string_view cpu_list);

// `spec` names the model; the program's name comes with it. Never returns.
[[noreturn]] void run_program(const ModelSpec& spec, PlacedFactory placed);

}  // namespace zarn::latency
