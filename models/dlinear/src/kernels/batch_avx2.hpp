#pragma once
// The batched forward pass: bit-for-bit the single-window forward pass of
// every window, computed a chunk of 8 windows at a time (batch_layout.hpp).

#include <cstddef>

#include "kernels/batch_layout.hpp"
#include "kernels/batch_tables.hpp"

namespace zarn::dlinear {

// Window count that the batched pass handles at full width (two chunks, whose
// last row vectors pair up); a split of a batch into runs that are multiples
// of it leaves no narrow tile but in the last run.
inline constexpr std::size_t kWindowTile = 2 * batch::kChunkWindows;

// x: n time-major windows (n * INPUT floats). y: n time-major forecasts
// (n * OUTPUT floats); nothing outside them is written. Reentrant; allocates
// nothing: its scratch (about 240 KiB) lives on the calling thread's stack.
void forward_batch_avx2(const BatchTables& tables, const float* x, float* y, std::size_t n);

// The same, told whether the windows come from beyond the L2 cache (then the
// kernel reads them ahead in software). The call above assumes so from
// kPrefetchMinWindows windows on; a pool running a large batch in small runs
// knows better than each run's length.
void forward_batch_avx2(const BatchTables& tables, const float* x, float* y, std::size_t n, bool prefetch_input);

}  // namespace zarn::dlinear
