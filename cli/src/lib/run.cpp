#include "run.hpp"

#include "fatal.hpp"

namespace zarn {

// Placeholder until the harness lands.
void run(const ModelSpec&) { fatal("not implemented"); }

}  // namespace zarn
