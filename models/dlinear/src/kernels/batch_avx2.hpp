#pragma once
// The batched forward pass: bit-for-bit the single-window forward pass of
// every window, computed kWindowTile windows at a time.

#include <cstddef>

#include "kernels/batch_layout.hpp"
#include "kernels/batch_tables.hpp"

namespace zarn::dlinear {

// Window count that the batched pass handles at full width; a split of a
// batch into runs that are multiples of it leaves no partial chunk but the last.
inline constexpr std::size_t kWindowTile = batch::kWindowTile;

// x: n time-major windows (n * INPUT floats). y: n time-major forecasts
// (n * OUTPUT floats), each written exactly once and nothing else. Allocates
// nothing: its scratch (about 140 KiB) lives on the calling thread's stack.
void forward_batch_avx2(const BatchTables& tables, const float* x, float* y, std::size_t n);

}  // namespace zarn::dlinear
