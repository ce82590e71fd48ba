#pragma once

#include "cli/src/lib/model_spec.hpp"

namespace zarn {

// The whole benchmark: command line, windows file, model, timed repeats,
// report line, forecasts file. Ends the process; never returns.
[[noreturn]] void run(const ModelSpec& spec);

}  // namespace zarn
