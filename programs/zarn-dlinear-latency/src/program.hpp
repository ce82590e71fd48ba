#pragma once
// The latency program from its command line to its exit status.

#include "cli/src/lib/model_spec.hpp"

namespace zarn::latency {

// `spec` names the model; the program's name comes with it. Never returns.
[[noreturn]] void run_program(const ModelSpec& spec);

}  // namespace zarn::latency
