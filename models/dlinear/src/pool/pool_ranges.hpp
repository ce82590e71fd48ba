#pragma once
// Ranges and claims (pool_ranges.cpp): what a helper does with a batch.

#include "pool/pool_state.hpp"

namespace zarn::pool {

// Looks at the batch in flight, if any, and claims ranges of it when it has a
// place left for one more helper. Says whether this helper took part.
bool help_with_batch(State& state);

}  // namespace zarn::pool
