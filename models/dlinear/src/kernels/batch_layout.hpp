#pragma once
// Geometry of the batched forward pass. A chunk of up to kWindowTile windows
// is laid out as "lines": one line per time step holding, for every (window,
// channel) pair of the chunk, one float. Row r of a chunk is window r / 7,
// channel r % 7, so a full chunk of 8 windows fills 56 lanes = 7 vectors and
// the time-major window layout maps onto lines without any transposition.

#include <cstddef>

#include "lib/shapes.hpp"

namespace zarn::dlinear::batch {

inline constexpr std::size_t kLanes = 8;        // floats per 256-bit vector
inline constexpr std::size_t kWindowTile = 8;   // windows per chunk; pool tasks are multiples of it
inline constexpr std::size_t kChunkRows = kWindowTile * CHANNELS;  // 56
inline constexpr std::size_t kLineFloats = kChunkRows;             // line stride, 7 vectors
inline constexpr std::size_t kChunkVectors = kChunkRows / kLanes;  // 7
static_assert(kChunkRows % kLanes == 0);

// Padded input lines of a chunk, plus one line that takes the spill of the
// last window's eight-float copy.
inline constexpr std::size_t kPaddedLines = PADDED_LEN + 1;
// Forecast lines of a chunk, plus slack for the eight-float read of the last window.
inline constexpr std::size_t kForecastFloats = PRED_LEN * kLineFloats + kLanes;

// A row tile is the set of row vectors that one microkernel call streams.
inline constexpr std::size_t kTileVectors = 2;

// Weight panels: the head weights of kPanelOutputs consecutive output steps,
// input-step-major inside the panel, so a microkernel broadcasts them in the
// order it consumes them. Panel j covers outputs j * 6 .. j * 6 + 5.
inline constexpr std::size_t kPanelOutputs = 6;
inline constexpr std::size_t kPanels = PRED_LEN / kPanelOutputs;  // 16
inline constexpr std::size_t kPanelFloats = SEQ_LEN * kPanelOutputs;
static_assert(PRED_LEN % kPanelOutputs == 0);

// Row vectors needed by a chunk of `windows` windows (the last one may carry
// lanes that belong to no window; they are computed and never stored).
constexpr std::size_t chunk_vectors(std::size_t windows) {
  return (windows * CHANNELS + kLanes - 1) / kLanes;
}

}  // namespace zarn::dlinear::batch
