#pragma once
// Geometry of the batched forward pass. A chunk of up to kChunkWindows windows
// is laid out as "lines": one line per time step holding, for every (window,
// channel) pair of the chunk, one float. Row r of a chunk is window r / 7,
// channel r % 7, so a full chunk of 8 windows fills 56 lanes = 7 vectors and
// the time-major window layout maps onto lines without any transposition.
//
// The heads take the rows of a chunk in two kinds of tiles: pairs of row
// vectors (16 rows, lanes = rows, weights broadcast; the widest kernel) and,
// for the rows left over, narrow tiles of 3 to 5 rows (lanes = output steps,
// rows broadcast), so that no lane computes a row that does not exist.

#include <cstddef>

#include "lib/shapes.hpp"

namespace zarn::dlinear::batch {

inline constexpr std::size_t kLanes = 8;        // floats per 256-bit vector
inline constexpr std::size_t kChunkWindows = 8;  // windows per chunk
inline constexpr std::size_t kChunkRows = kChunkWindows * CHANNELS;  // 56
static_assert(kChunkRows % kLanes == 0);

// Padded input lines (PADDED_LEN of them): 7 row vectors and one vector of
// slack that takes the spill of the last window's eight-float copy.
inline constexpr std::size_t kInputLineFloats = kChunkRows + kLanes;  // 64
inline constexpr std::size_t kInputFloats = PADDED_LEN * kInputLineFloats;
// Forecast lines (PRED_LEN of them): 7 row vectors, plus slack after the last
// line for the eight-float read of the last window.
inline constexpr std::size_t kForecastLineFloats = kChunkRows;  // 56
inline constexpr std::size_t kForecastFloats = PRED_LEN * kForecastLineFloats + kLanes;

// From this many windows on, a call's input is taken to come from beyond the
// L2 cache (2.4 MB and more), where reading it ahead in software pays.
inline constexpr std::size_t kPrefetchMinWindows = 256;

// Pair tiles: two row vectors, 16 rows.
inline constexpr std::size_t kPairVectors = 2;
inline constexpr std::size_t kPairRows = kPairVectors * kLanes;

// Weight panels for pair tiles: the weights of kPanelOutputs consecutive
// output steps, input-step-major inside the panel, so a microkernel
// broadcasts them in the order it consumes them.
inline constexpr std::size_t kPanelOutputs = 6;
inline constexpr std::size_t kPanels = PRED_LEN / kPanelOutputs;  // 16
inline constexpr std::size_t kPanelFloats = SEQ_LEN * kPanelOutputs;
static_assert(PRED_LEN % kPanelOutputs == 0);

// Column groups for narrow tiles: the weights of 8 consecutive output steps,
// input-step-major inside the group (one aligned vector per input step).
// Group g covers outputs g * 8 .. g * 8 + 7.
inline constexpr std::size_t kColumnGroups = PRED_LEN / kLanes;  // 12
inline constexpr std::size_t kColumnFloats = SEQ_LEN * kLanes;

// Narrow tiles: 4 rows x 24 output steps or 3 rows x 32 (and 5 x 16 for a
// rest of exactly five rows); 12 accumulators each.
constexpr std::size_t narrow_vectors_for(std::size_t tile_rows) { return tile_rows == 3 ? 4 : tile_rows == 4 ? 3 : 2; }
inline constexpr std::size_t kNarrowMaxVectors = 3;  // the rest spans at most 18 rows
inline constexpr std::size_t kNarrowMaxTiles = 6;

struct ChunkPlan {
  std::size_t rows;              // 7 x windows
  std::size_t pair_tiles;        // pair tiles cover rows 0 .. 16 x pair_tiles - 1
  std::size_t narrow_rows;       // the rows after them
  std::size_t narrow_vectors;    // row vectors holding those rows
  std::size_t narrow_tiles;      // tiles of 4 and 3 rows, or one of 5
  std::size_t tile_rows[kNarrowMaxTiles];
};

constexpr ChunkPlan plan_chunk(std::size_t windows) {
  ChunkPlan plan{};
  plan.rows = windows * CHANNELS;
  plan.pair_tiles = plan.rows / kPairRows;
  plan.narrow_rows = plan.rows % kPairRows;
  // One or two rows alone would leave a narrow kernel waiting on its add
  // latency; with a pair tile's 16 rows added they split into wide enough tiles.
  if (plan.narrow_rows > 0 && plan.narrow_rows < 3 && plan.pair_tiles > 0) {
    plan.pair_tiles -= 1;
    plan.narrow_rows += kPairRows;
  }
  const std::size_t first_row = plan.pair_tiles * kPairRows;
  plan.narrow_vectors = (plan.rows + kLanes - 1) / kLanes - first_row / kLanes;
  // Tiles of 4 rows, and as many of 3 as the remainder modulo 4 requires.
  const std::size_t n = plan.narrow_rows;
  if (n == 5) {
    plan.narrow_tiles = 1;
    plan.tile_rows[0] = 5;
  } else if (n > 0) {
    const std::size_t threes = (4 - n % 4) % 4;
    const std::size_t fours = (n - 3 * threes) / 4;
    plan.narrow_tiles = fours + threes;
    for (std::size_t k = 0; k < plan.narrow_tiles; ++k) plan.tile_rows[k] = k < fours ? 4 : 3;
  }
  return plan;
}

static_assert(plan_chunk(8).pair_tiles == 3 && plan_chunk(8).narrow_rows == 8 && plan_chunk(8).narrow_tiles == 2);
static_assert(plan_chunk(7).pair_tiles == 2 && plan_chunk(7).narrow_rows == 17 && plan_chunk(7).narrow_vectors == 3 &&
              plan_chunk(7).narrow_tiles == 5);
static_assert(plan_chunk(3).pair_tiles == 1 && plan_chunk(3).narrow_rows == 5 && plan_chunk(3).narrow_tiles == 1);
static_assert(plan_chunk(2).narrow_rows == 14 && plan_chunk(2).tile_rows[1] == 4 && plan_chunk(2).tile_rows[2] == 3);
static_assert(plan_chunk(1).narrow_rows == 7 && plan_chunk(1).tile_rows[0] == 4 && plan_chunk(1).tile_rows[1] == 3);

}  // namespace zarn::dlinear::batch
