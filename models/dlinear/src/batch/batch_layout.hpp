#pragma once
// Geometry of the batched forward pass, for a vector of LANES floats. The
// rows of a batch are its (window, channel) pairs, every window's channels
// in turn (row w * C + c); a head per channel takes each channel's rows
// through tiles of its own (window_rows.hpp). A
// chunk of up to 7 row vectors of consecutive rows is laid out as "lines":
// one line per (padded) time step holding one float per row. For the
// built-in models (C = 7) a full chunk is exactly LANES windows, and the
// time-major window layout maps onto lines without any transposition.
//
// The heads take the rows of a chunk in two kinds of tiles: pairs of row
// vectors (lanes = rows, weights broadcast; the widest kernel) and, for the
// rows left over, narrow tiles of 3 to 5 rows (lanes = output steps, rows
// broadcast), so that no lane computes a row that does not exist.

#include <cstddef>

#include "batch/batch_geometry.hpp"
#include "core/shapes.hpp"

namespace zarn::dlinear::batch {

// A window step is 7 floats; the line copies move one step as 8 floats
// whatever the kernel's width (one vector, or two of 4 lanes), the eighth
// float spilling onto the next row (or into slack).
inline constexpr std::size_t STEP_COPY_FLOATS = 8;

// The built-in models' weight panels (batch_geometry.hpp).
inline constexpr std::size_t PANELS = panel_count(BuiltInGeometry{});  // 16
inline constexpr std::size_t PANEL_FLOATS = panel_floats(BuiltInGeometry{});

// From this many windows on, a call's input is taken to come from beyond the
// L2 cache (2.4 MB and more), where reading it ahead in software pays.
inline constexpr std::size_t PREFETCH_MIN_WINDOWS = 256;
// The same bound for a batch of any shape, in input floats.
inline constexpr std::size_t PREFETCH_MIN_FLOATS = PREFETCH_MIN_WINDOWS * INPUT;

// Most narrow tiles a chunk can need (at 16 lanes: 34 rows in tiles of 3 and 4).
inline constexpr std::size_t NARROW_MAX_TILES = 12;

template <std::size_t L>
struct ChunkLayout {
  static constexpr std::size_t LANES = L;
  static constexpr std::size_t ROW_VECTORS = 7;
  static constexpr std::size_t CHUNK_ROWS = ROW_VECTORS * LANES;
  // The built-in models' windows per full chunk.
  static constexpr std::size_t CHUNK_WINDOWS = CHUNK_ROWS / CHANNELS;

  // Input lines (input_lines of them): the row vectors and one vector of
  // slack that takes the spill of the last window's step copy.
  static constexpr std::size_t INPUT_LINE_FLOATS = CHUNK_ROWS + LANES;
  template <class G>
  [[gnu::always_inline]] static constexpr std::size_t input_floats(const G& g) {
    return input_lines(g) * INPUT_LINE_FLOATS;
  }
  // Forecast lines (panel_outputs of them), plus slack after the last line
  // for the step-copy read of the last window.
  static constexpr std::size_t FORECAST_LINE_FLOATS = CHUNK_ROWS;
  template <class G>
  [[gnu::always_inline]] static constexpr std::size_t forecast_floats(const G& g) {
    return panel_outputs(g) * FORECAST_LINE_FLOATS + STEP_COPY_FLOATS;
  }

  // Pair tiles: two row vectors.
  static constexpr std::size_t PAIR_VECTORS = 2;
  static constexpr std::size_t PAIR_ROWS = PAIR_VECTORS * LANES;

  // Column groups for narrow tiles: the weights of LANES consecutive output
  // steps, input-step-major inside the group (one vector per input step).
  // Group g covers outputs g * LANES .. g * LANES + LANES - 1.
  template <class G>
  [[gnu::always_inline]] static constexpr std::size_t column_groups(const G& g) {
    return column_outputs(g) / LANES;
  }
  template <class G>
  [[gnu::always_inline]] static constexpr std::size_t column_floats(const G& g) {
    return g.seq_len * LANES;
  }

  // The rows after the pair tiles span at most 3 row vectors (a pair tile's
  // rows and two more).
  static constexpr std::size_t NARROW_MAX_VECTORS = 3;
  static constexpr std::size_t NARROW_WIDTH = NARROW_MAX_VECTORS * LANES;

  static_assert(CHUNK_ROWS % CHANNELS == 0 && COLUMN_GROUP % LANES == 0);
  static_assert(STEP_COPY_FLOATS == CHANNELS + 1 && STEP_COPY_FLOATS - CHANNELS <= LANES, "a spill fits the slack");
  static_assert((PAIR_ROWS + 2 + 2) / 3 <= NARROW_MAX_TILES);
};

struct ChunkPlan {
  std::size_t rows;            // 1 .. CHUNK_ROWS
  std::size_t pair_tiles;      // pair tiles cover rows 0 .. pair rows x pair_tiles - 1
  std::size_t narrow_rows;     // the rows after them
  std::size_t narrow_vectors;  // row vectors holding those rows
  std::size_t narrow_tiles;    // tiles of 4 and 3 rows, or one of 5, 2 or 1
  std::size_t tile_rows[NARROW_MAX_TILES];
};

// Always inlined: each kernel's copy is built for its own instruction set.
template <std::size_t L>
[[gnu::always_inline]] constexpr ChunkPlan plan_chunk(std::size_t rows) {
  using Layout = ChunkLayout<L>;
  ChunkPlan plan{};
  plan.rows = rows;
  plan.pair_tiles = plan.rows / Layout::PAIR_ROWS;
  plan.narrow_rows = plan.rows % Layout::PAIR_ROWS;
  // One or two rows alone would leave a narrow kernel waiting on its add
  // latency; with a pair tile's rows added they split into wide enough tiles.
  if (plan.narrow_rows > 0 && plan.narrow_rows < 3 && plan.pair_tiles > 0) {
    plan.pair_tiles -= 1;
    plan.narrow_rows += Layout::PAIR_ROWS;
  }
  const std::size_t first_row = plan.pair_tiles * Layout::PAIR_ROWS;
  plan.narrow_vectors = (plan.rows + L - 1) / L - first_row / L;
  // Tiles of 4 rows, and as many of 3 as the remainder modulo 4 requires; a
  // batch of one or two rows alone is one tile.
  const std::size_t n = plan.narrow_rows;
  if (n == 5 || n == 1 || n == 2) {
    plan.narrow_tiles = 1;
    plan.tile_rows[0] = n;
  } else if (n > 0) {
    const std::size_t threes = (4 - n % 4) % 4;
    const std::size_t fours = (n - 3 * threes) / 4;
    plan.narrow_tiles = fours + threes;
    for (std::size_t k = 0; k < plan.narrow_tiles; ++k) plan.tile_rows[k] = k < fours ? 4 : 3;
  }
  return plan;
}

static_assert(plan_chunk<8>(56).pair_tiles == 3 && plan_chunk<8>(56).narrow_rows == 8 &&
              plan_chunk<8>(56).narrow_tiles == 2);
static_assert(plan_chunk<8>(49).pair_tiles == 2 && plan_chunk<8>(49).narrow_rows == 17 &&
              plan_chunk<8>(49).narrow_vectors == 3 && plan_chunk<8>(49).narrow_tiles == 5);
static_assert(plan_chunk<8>(21).pair_tiles == 1 && plan_chunk<8>(21).narrow_rows == 5 &&
              plan_chunk<8>(21).narrow_tiles == 1);
static_assert(plan_chunk<8>(14).narrow_rows == 14 && plan_chunk<8>(14).tile_rows[1] == 4 &&
              plan_chunk<8>(14).tile_rows[2] == 3);
static_assert(plan_chunk<8>(7).narrow_rows == 7 && plan_chunk<8>(7).tile_rows[0] == 4 &&
              plan_chunk<8>(7).tile_rows[1] == 3);
static_assert(plan_chunk<4>(28).pair_tiles == 3 && plan_chunk<4>(28).narrow_rows == 4 &&
              plan_chunk<4>(28).narrow_tiles == 1 && plan_chunk<4>(28).tile_rows[0] == 4);
static_assert(plan_chunk<4>(21).pair_tiles == 2 && plan_chunk<4>(21).narrow_rows == 5 &&
              plan_chunk<4>(21).narrow_vectors == 2 && plan_chunk<4>(21).narrow_tiles == 1);
static_assert(plan_chunk<4>(14).pair_tiles == 1 && plan_chunk<4>(14).narrow_rows == 6 &&
              plan_chunk<4>(14).narrow_tiles == 2 && plan_chunk<4>(14).tile_rows[1] == 3);
static_assert(plan_chunk<4>(7).narrow_rows == 7 && plan_chunk<4>(7).narrow_vectors == 2);
static_assert(plan_chunk<8>(1).narrow_tiles == 1 && plan_chunk<8>(1).tile_rows[0] == 1 &&
              plan_chunk<8>(18).pair_tiles == 0 && plan_chunk<8>(18).narrow_rows == 18 &&
              plan_chunk<8>(17).pair_tiles == 0 && plan_chunk<8>(17).narrow_tiles == 5);
static_assert(plan_chunk<16>(112).pair_tiles == 3 && plan_chunk<16>(112).narrow_rows == 16 &&
              plan_chunk<16>(112).narrow_vectors == 1);
static_assert(plan_chunk<16>(98).pair_tiles == 2 && plan_chunk<16>(98).narrow_rows == 34 &&
              plan_chunk<16>(98).narrow_vectors == 3 && plan_chunk<16>(98).narrow_tiles == 9);

}  // namespace zarn::dlinear::batch
