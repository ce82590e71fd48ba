#pragma once
// The batched forward pass at one vector width: bit-for-bit the scalar
// reference of every window, computed a chunk of up to 7 row vectors at a
// time (batch_layout.hpp), for the built-in models' shape with its sizes
// compiled in, or for any shape at run time (batch_geometry.hpp). Included
// only by the per-instruction-set kernel sources, each of which instantiates
// it once per trait.

#include <algorithm>
#include <cstddef>

#include "batch/batch_geometry.hpp"
#include "batch/batch_layout.hpp"
#include "batch/batch_pass.hpp"
#include "batch/batch_tables.hpp"
#include "batch/chunk_lines.hpp"
#include "batch/decompose.hpp"
#include "batch/heads.hpp"
#include "batch/shaped_reference.hpp"
#include "batch/window_rows.hpp"
#include "simd/vector_contract.hpp"

namespace zarn::dlinear::batch {

// Everything one call works in, carved from one block the caller allocated
// once per thread (scratch_bytes of it), each array 64-byte aligned.
template <VectorTrait T, class G>
struct Scratch {
  using Layout = ChunkLayout<T::LANES>;
  // Rows prepared at once: a narrow tile's, or a whole chunk's.
  static constexpr std::size_t ROWS_WIDTH = T::CHUNK_TILE_OUTPUTS > 0 ? Layout::CHUNK_ROWS : Layout::NARROW_WIDTH;
  static constexpr std::size_t ARRAYS = 12;
  // Pair tiles of a chunk pair: each chunk's own and the one of their last
  // row vectors.
  static constexpr std::size_t BLOCK_TILES = 2 * (Layout::ROW_VECTORS - 1) / Layout::PAIR_VECTORS + 1;

  float* lines;
  float* seasonal;
  float* trend;
  // The last row vectors of two full chunks, side by side: one more pair tile.
  float* last_seasonal;
  float* last_trend;
  float* forecast[2];
  float* narrow_results;
  // NLinear: each row's last input step, per chunk of a pair.
  float* lasts[2];
  // Any shape but the built-in one: the prepared rows of a chunk pair's
  // BLOCK_TILES pair tiles, L steps of PAIR_ROWS each, one tile after another.
  float* block_seasonal;
  float* block_trend;

  static constexpr void sizes(const G& g, std::size_t (&floats)[ARRAYS]) {
    const std::size_t list[ARRAYS] = {Layout::input_floats(g),
                                      g.seq_len * ROWS_WIDTH,
                                      g.seq_len * ROWS_WIDTH,
                                      g.seq_len * Layout::PAIR_ROWS,
                                      g.seq_len * Layout::PAIR_ROWS,
                                      Layout::forecast_floats(g),
                                      Layout::forecast_floats(g),
                                      Layout::NARROW_WIDTH * column_outputs(g),
                                      Layout::CHUNK_ROWS,
                                      Layout::CHUNK_ROWS,
                                      G::BUILT_IN ? 0 : BLOCK_TILES * g.seq_len * Layout::PAIR_ROWS,
                                      G::BUILT_IN ? 0 : BLOCK_TILES * g.seq_len * Layout::PAIR_ROWS};
    for (std::size_t i = 0; i < ARRAYS; ++i) floats[i] = round_up(list[i], 16);
  }
  static constexpr std::size_t bytes(const G& g) {
    std::size_t floats[ARRAYS];
    sizes(g, floats);
    std::size_t total = 0;
    for (const std::size_t f : floats) total += f;
    return total * sizeof(float);
  }
  static Scratch carve(const G& g, void* block) {
    std::size_t floats[ARRAYS];
    sizes(g, floats);
    float* at = static_cast<float*>(block);
    float* arrays[ARRAYS];
    for (std::size_t i = 0; i < ARRAYS; ++i) {
      arrays[i] = at;
      at += floats[i];
    }
    return Scratch{arrays[0],  arrays[1],
                   arrays[2],  arrays[3],
                   arrays[4],  {arrays[5], arrays[6]},
                   arrays[7],  {arrays[8], arrays[9]},
                   arrays[10], arrays[11]};
  }
};

template <VectorTrait T, class G>
struct ChunkForward {
  using Layout = ChunkLayout<T::LANES>;
  static constexpr std::size_t L = T::LANES;
  static constexpr std::size_t CHUNK_ROWS = Layout::CHUNK_ROWS;
  static constexpr std::size_t PAIR_ROWS = Layout::PAIR_ROWS;
  static constexpr std::size_t PAIR_VECTORS = Layout::PAIR_VECTORS;
  static constexpr std::size_t LAST_VECTOR = Layout::ROW_VECTORS - 1;
  static constexpr std::size_t LAST_ROW = LAST_VECTOR * L;
  static_assert(plan_chunk<L>(CHUNK_ROWS).pair_tiles == LAST_VECTOR / PAIR_VECTORS &&
                    plan_chunk<L>(CHUNK_ROWS).narrow_rows == L,
                "a full chunk leaves exactly its last row vector to pair");
  static_assert(Scratch<T, G>::BLOCK_TILES <= BLOCK_MAX_TILES);

  // The built-in shape: the n windows at x, forecasts to y.
  ChunkForward(const BatchTables& tables, void* scratch, bool prefetch, const float* x, float* y, std::size_t n)
      : ChunkForward(G{}, tables, scratch, RowSet{x, x + n * INPUT, y, CHANNELS, INPUT, OUTPUT}, prefetch) {}
  // Any shape: the rows of `set`.
  ChunkForward(const G& g, const BatchTables& tables, void* scratch, const RowSet& set, bool prefetch)
      : g(g), tables(tables), s(Scratch<T, G>::carve(g, scratch)), prefetch(prefetch), set(set), asked_until(set.x) {}

  const G g;
  const BatchTables& tables;
  const Scratch<T, G> s;
  const bool prefetch;
  const RowSet set;
  // What the head calls read ahead, and how far the input has been asked for
  // (a chunk before that needs no read-ahead of its own).
  ReadAhead ahead{};
  const float* asked_until = nullptr;
  // Each chunk's runs of rows (any shape but the built-in one).
  RowRun runs[2][CHUNK_ROWS];
  std::size_t run_count[2];

  // Rows of 7 channels: a chunk is whole windows, copied as the built-in models' are.
  [[gnu::always_inline]] bool whole_windows() const { return G::BUILT_IN || set.channels == CHANNELS; }

  // Input lines of rows first .. first + rows - 1, as chunk `c` of a pair.
  void gather(std::size_t first, std::size_t rows, std::size_t c) {
    if (whole_windows()) {
      const std::size_t window = g.seq_len * CHANNELS;
      const float* from = set.x + first / CHANNELS * window;
      const std::size_t windows = rows / CHANNELS;
      gather_padded_lines<T>(g, from, windows, s.lines, prefetch && from + windows * window > asked_until);
    } else if constexpr (!G::BUILT_IN) {
      run_count[c] = row_runs(set, first, rows, runs[c]);
      gather_row_lines<T>(g, set, runs[c], run_count[c], rows, s.lines);
    }
    if (g.variant == Variant::NLinear) {
      const float* last = s.lines + (g.seq_len - 1) * Layout::INPUT_LINE_FLOATS;
      for (std::size_t v = 0; v * L < rows; ++v) T::store(s.lasts[c] + v * L, T::load(last + v * L));
    }
  }

  // NLinear adds each row's last step back, then the forecasts go out.
  void scatter(float* forecast, std::size_t first, std::size_t rows, std::size_t c) {
    if (g.variant == Variant::NLinear) {
      for (std::size_t o = 0; o < g.pred_len; ++o) {
        float* line = forecast + o * Layout::FORECAST_LINE_FLOATS;
        for (std::size_t v = 0; v * L < rows; ++v) {
          T::store(line + v * L, T::add(T::load(line + v * L), T::load(s.lasts[c] + v * L)));
        }
      }
    }
    if (whole_windows()) {
      scatter_forecast_lines<T>(g, forecast, rows / CHANNELS, set.y + first / CHANNELS * (g.pred_len * CHANNELS));
    } else if constexpr (!G::BUILT_IN) {
      scatter_row_lines<T>(g, set, runs[c], run_count[c], forecast);
    }
  }

  // Lines and pair tiles of one chunk; returns its plan. Its rows from
  // PAIR_ROWS x pair_tiles on are still to do.
  ChunkPlan pair_tiles(std::size_t first, std::size_t rows, float* forecast, std::size_t c) {
    const ChunkPlan plan = plan_chunk<L>(rows);
    gather(first, rows, c);
    for (std::size_t tile = 0; tile < plan.pair_tiles; ++tile) {
      const std::size_t vector = tile * PAIR_VECTORS;
      prepare_rows<T>(g, s.lines, vector, PAIR_VECTORS, s.seasonal, s.trend, PAIR_ROWS);
      pair_tile_heads<T>(g, tables, s.seasonal, s.trend, forecast + vector * L, forecast + (vector + 1) * L, ahead);
    }
    return plan;
  }

  // One chunk on its own: pair tiles, then narrow tiles for the rest.
  void single_chunk(std::size_t first, std::size_t rows) {
    ahead = {};
    float* forecast = s.forecast[0];
    const ChunkPlan plan = pair_tiles(first, rows, forecast, 0);
    if (plan.narrow_rows > 0) {
      const std::size_t vector = plan.pair_tiles * PAIR_VECTORS;
      prepare_rows<T>(g, s.lines, vector, plan.narrow_vectors, s.seasonal, s.trend, plan.narrow_vectors * L);
      narrow_heads<T>(g, tables, plan, s.seasonal, s.trend, s.narrow_results, forecast + vector * L);
    }
    scatter(forecast, first, rows, 0);
  }

  // Two full chunks: their pair tiles, and their last row vectors as one more
  // pair tile shared by both, so no row goes through a narrow tile. Each
  // chunk's tiles read the next chunk's input ahead, the shared tile the
  // pair's forecasts.
  void chunk_pair(std::size_t first) {
    constexpr std::size_t CHUNK_TILES = LAST_VECTOR / PAIR_VECTORS;
    constexpr std::size_t CHUNK_INPUT = Layout::CHUNK_WINDOWS * INPUT;
    for (std::size_t c = 0; c < 2; ++c) {
      if (prefetch) {
        const std::size_t next = (first + (c + 1) * CHUNK_ROWS) / CHANNELS * INPUT;
        asked_until = set.x + std::min(next + CHUNK_INPUT, static_cast<std::size_t>(set.x_end - set.x));
        ahead = ReadAhead::over(set.x + next, asked_until, CHUNK_TILES * pair_tile_calls<T>(g));
      }
      pair_tiles(first + c * CHUNK_ROWS, CHUNK_ROWS, s.forecast[c], c);
      prepare_rows<T>(g, s.lines, LAST_VECTOR, 1, s.last_seasonal + c * L, s.last_trend + c * L, PAIR_ROWS);
    }
    if (prefetch) {
      const float* out = set.y + first / CHANNELS * OUTPUT;
      ahead = ReadAhead::over(out, out + 2 * Layout::CHUNK_WINDOWS * OUTPUT, pair_tile_calls<T>(g));
    }
    pair_tile_heads<T>(g, tables, s.last_seasonal, s.last_trend, s.forecast[0] + LAST_ROW, s.forecast[1] + LAST_ROW,
                       ahead);
    for (std::size_t c = 0; c < 2; ++c) scatter(s.forecast[c], first + c * CHUNK_ROWS, CHUNK_ROWS, c);
  }

  // Two full chunks of any shape but the built-in one: all their rows
  // prepared first, then each head's panels in turn over all their pair
  // tiles, so a panel is read from memory once for the pair's rows rather
  // than once per tile (a shape's weights soon outgrow the caches).
  void blocked_chunk_pair(std::size_t first) {
    constexpr std::size_t TILES = Scratch<T, G>::BLOCK_TILES;
    constexpr std::size_t CHUNK_TILES = LAST_VECTOR / PAIR_VECTORS;
    const std::size_t tile_floats = g.seq_len * PAIR_ROWS;
    BlockTiles tiles{s.block_seasonal, s.block_trend, tile_floats, TILES, {}, {}};
    for (std::size_t c = 0; c < 2; ++c) {
      gather(first + c * CHUNK_ROWS, CHUNK_ROWS, c);
      for (std::size_t tile = 0; tile < CHUNK_TILES; ++tile) {
        const std::size_t vector = tile * PAIR_VECTORS;
        const std::size_t k = c * CHUNK_TILES + tile;
        prepare_rows<T>(g, s.lines, vector, PAIR_VECTORS, s.block_seasonal + k * tile_floats,
                        s.block_trend + k * tile_floats, PAIR_ROWS);
        tiles.low[k] = s.forecast[c] + vector * L;
        tiles.high[k] = s.forecast[c] + (vector + 1) * L;
      }
      const std::size_t last = (TILES - 1) * tile_floats + c * L;
      prepare_rows<T>(g, s.lines, LAST_VECTOR, 1, s.block_seasonal + last, s.block_trend + last, PAIR_ROWS);
    }
    tiles.low[TILES - 1] = s.forecast[0] + LAST_ROW;
    tiles.high[TILES - 1] = s.forecast[1] + LAST_ROW;
    if (prefetch) {
      // The windows of the next pair's rows, from where the last read-ahead ended.
      const std::size_t floats = static_cast<std::size_t>(set.x_end - set.x);
      const std::size_t asked = static_cast<std::size_t>(asked_until - set.x);
      const std::size_t begin = std::max((first + 2 * CHUNK_ROWS) / set.channels * set.window_floats, asked);
      const std::size_t end = (first + 4 * CHUNK_ROWS + set.channels - 1) / set.channels * set.window_floats;
      asked_until = set.x + std::max(asked, std::min(end, floats));
      ahead = ReadAhead::over(set.x + std::min(begin, floats), asked_until, TILES * pair_tile_calls<T>(g));
    }
    pair_block_heads<T>(g, tables, tiles, ahead);
    for (std::size_t c = 0; c < 2; ++c) scatter(s.forecast[c], first + c * CHUNK_ROWS, CHUNK_ROWS, c);
  }

  // A full chunk as one tile of all its rows.
  void whole_chunk(std::size_t first) {
    float* forecast = s.forecast[0];
    gather(first, CHUNK_ROWS, 0);
    prepare_rows<T>(g, s.lines, 0, Layout::ROW_VECTORS, s.seasonal, s.trend, CHUNK_ROWS);
    chunk_tile_heads<T>(g, tables, s.seasonal, s.trend, forecast);
    scatter(forecast, first, CHUNK_ROWS, 0);
  }

  void run(std::size_t rows) {
    std::size_t start = 0;
    if constexpr (T::CHUNK_TILE_OUTPUTS > 0) {
      for (; start + CHUNK_ROWS <= rows; start += CHUNK_ROWS) whole_chunk(start);
    }
    for (; start + 2 * CHUNK_ROWS <= rows; start += 2 * CHUNK_ROWS) {
      if constexpr (G::BUILT_IN) {
        chunk_pair(start);
      } else {
        blocked_chunk_pair(start);
      }
    }
    for (; start < rows; start += CHUNK_ROWS)
      single_chunk(start, rows - start < CHUNK_ROWS ? rows - start : CHUNK_ROWS);
  }
};

// x: n time-major windows of the built-in shape (n * INPUT floats). y: n
// time-major forecasts (n * OUTPUT floats); nothing outside them is written.
// scratch: Scratch<T, BuiltInGeometry>::bytes of the calling thread's own.
template <VectorTrait T>
void forward_chunks(const BatchTables& tables, const float* x, float* y, std::size_t n, bool prefetch, void* scratch) {
  ChunkForward<T, BuiltInGeometry>(tables, scratch, prefetch, x, y, n).run(n * CHANNELS);
}

template <VectorTrait T>
std::size_t pass_scratch_bytes(const ModelShape& shape) {
  if (BuiltInGeometry::matches(shape)) return Scratch<T, BuiltInGeometry>::bytes({});
  if (shape.individual) return WindowRows<T>::bytes(shape);
  return Scratch<T, RuntimeGeometry>::bytes(RuntimeGeometry::of(shape));
}

// With room for the scalar reference (shaped_reference.hpp), which runs after the pass.
template <VectorTrait T>
std::size_t shaped_scratch_bytes(const ModelShape& shape) {
  return std::max(pass_scratch_bytes<T>(shape), reference_scratch_bytes(shape));
}

// Any shape: the built-in one through its compiled instance; shared heads as
// one row set of every window's channels; a head per channel through each
// channel's rows transposed from its windows (window_rows.hpp).
template <VectorTrait T>
void forward_shaped_rows(const ShapedTables& tables, const float* x, float* y, std::size_t n, bool prefetch,
                         void* scratch) {
  const ModelShape& shape = tables.shape;
  if (BuiltInGeometry::matches(shape)) {
    const BatchTables heads = tables.heads_of(0);
    ChunkForward<T, BuiltInGeometry>(heads, scratch, prefetch, x, y, n).run(n * CHANNELS);
    return;
  }
  if (shape.individual) {
    forward_window_rows<T>(tables, x, y, n, scratch);
    return;
  }
  const RuntimeGeometry g = RuntimeGeometry::of(shape);
  const std::size_t input = shape.seq_len * shape.channels;
  const std::size_t output = shape.pred_len * shape.channels;
  const RowSet set{x, x + n * input, y, shape.channels, input, output};
  ChunkForward<T, RuntimeGeometry>(g, tables.heads_of(0), scratch, set, prefetch).run(set.count(n));
}

template <VectorTrait T>
void forward_shaped(const ShapedTables& tables, const float* x, float* y, std::size_t n, bool prefetch, void* scratch) {
  forward_shaped_rows<T>(tables, x, y, n, prefetch, scratch);
  if (!tables.finite_weights) redo_nan_windows(tables, x, y, n, scratch);
}

// The pass of trait T (its tile in its name: Pairs, Chunk), for the kernel
// list of core/kernels.hpp. Its one call site per trait is where the trait is
// checked against the contract.
template <VectorTrait T>
constexpr BatchPass make_batch_pass() {
  return BatchPass{T::LANES * 32,
                   ChunkLayout<T::LANES>::CHUNK_WINDOWS,
                   Scratch<T, BuiltInGeometry>::bytes({}),
                   forward_chunks<T>,
                   shaped_scratch_bytes<T>,
                   forward_shaped<T>};
}

}  // namespace zarn::dlinear::batch
