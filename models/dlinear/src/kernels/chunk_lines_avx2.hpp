#pragma once
// Layout changes between time-major windows and the chunk lines of
// batch_layout.hpp. Seven floats of a window step become seven lanes of a
// line, so both directions are plain unaligned copies.

#include <cstddef>

namespace zarn::dlinear::batch {

// x: `windows` (1..kChunkWindows) consecutive time-major windows. lines:
// PADDED_LEN input lines; line p holds step clamp(p - EDGE_PAD, 0, SEQ_LEN - 1),
// the edge-replicated series. Lanes past the chunk's rows up to its last row
// vector are zero. prefetch: read ahead in software, worth it when the batch
// is too big to be in cache and a waste of instructions when it is not.
void gather_padded_lines(const float* x, std::size_t windows, float* lines, bool prefetch);

// lines: PRED_LEN forecast lines (plus kLanes floats of slack, read but unused).
// y: `windows` consecutive time-major forecasts; only their floats are written.
void scatter_forecast_lines(const float* lines, std::size_t windows, float* y);

}  // namespace zarn::dlinear::batch
