#pragma once
// A head per channel: a group of windows is transposed, a block of channels
// at a time, into rows, one per (channel, window), each its L steps side by
// side, and each channel's rows are broadcast from there into narrow tiles
// (lanes = output steps) that stream the channel's weights past them; the
// block's forecasts then go out before the next block comes in, so that its
// rows and results stay in the nearer caches however many channels there
// are. DLinear's trend and seasonal rows and NLinear's differences are made
// from a channel's rows just before its heads, a vector of consecutive steps
// at a time. Included only by the per-instruction-set kernel sources.

#include <cstddef>

#include "batch/batch_geometry.hpp"
#include "batch/batch_layout.hpp"
#include "batch/batch_tables.hpp"
#include "batch/head_pass.hpp"
#include "batch/heads.hpp"
#include "batch/narrow_microkernel.hpp"
#include "simd/vector_contract.hpp"

namespace zarn::dlinear::batch {

// Windows whose rows go through a channel's heads together, each column
// block of its weights staying close while their tiles pass it; twice as
// many where the model's weights pass WEIGHTS_STREAMED_BYTES (beyond what
// the last-level cache keeps beside other work, so every group's pass reads
// them from memory: each is then read once for more windows); fewer where
// their transposed rows would outgrow WINDOW_ROWS_LINES_BYTES.
inline constexpr std::size_t WINDOW_ROWS_GROUP = 16;
inline constexpr std::size_t WINDOW_ROWS_STREAMED_GROUP = 2 * WINDOW_ROWS_GROUP;
inline constexpr std::size_t WEIGHTS_STREAMED_BYTES = 16 * 1024 * 1024;
inline constexpr std::size_t WINDOW_ROWS_LINES_BYTES = 8 * 1024 * 1024;
// Channels transposed in and out together: a cache line of floats of each
// step, so that the block's input lines are read, and its forecast lines
// written, while they are in L1.
inline constexpr std::size_t WINDOW_ROWS_CHANNEL_BLOCK = 16;
// Rows of the main tiles; a group's last 1 to 3 rows take a narrower one.
inline constexpr std::size_t WINDOW_TILE_ROWS = 4;
// Weights up to which a pass finds them in L2 and the tiles need not read
// them ahead.
inline constexpr std::size_t WEIGHTS_IN_CACHE_BYTES = 384 * 1024;

// The next block's input, read ahead over the head calls of this one: a
// block's channels of each step of each window are a cache line or two,
// C floats from the next step's, so the transposition, asking for them in
// turn, waits on each. Asked for into L2 a few steps before each call.
struct BlockReadAhead {
  const float* block = nullptr;  // the block's first channel of the group's first window
  std::size_t window_floats = 0;
  std::size_t step_floats = 0;
  std::size_t last_channel = 0;  // the block's channels less one
  std::size_t steps = 0;
  std::size_t windows = 0;
  std::size_t per_call = 0;
  std::size_t w = 0;
  std::size_t t = 0;

  [[gnu::always_inline]] void issue() {
    for (std::size_t k = 0; k < per_call && w < windows; ++k) {
      const float* at = block + w * window_floats + t * step_floats;
      __builtin_prefetch(at, 0, 2);
      __builtin_prefetch(at + last_channel, 0, 2);
      if (++t == steps) {
        t = 0;
        ++w;
      }
    }
  }
};

template <VectorTrait T>
struct WindowRows {
  static constexpr std::size_t LANES = T::LANES;
  // A row as the heads read it: L steps and a vector of slack for the last
  // vector's spill; as transposed from the windows: DLinear's padded lines too.
  static std::size_t row_floats(const ModelShape& s) { return round_up(s.seq_len + LANES, 16); }
  static std::size_t line_floats(const ModelShape& s) {
    return round_up(input_lines(RuntimeGeometry::of(s)) + LANES, 16);
  }

  // From this many channels on, a step of a window is lines apart from the
  // next, too far for the hardware prefetcher: the copies in and out read
  // their lines ahead in software.
  static constexpr std::size_t READ_AHEAD_CHANNELS = 64;

  // The weights a pass streams through, all heads' column groups.
  static std::size_t weight_bytes(const ModelShape& s) {
    const RuntimeGeometry g = RuntimeGeometry::of(s);
    return s.head_kinds() * s.channels * ChunkLayout<LANES>::column_groups(g) * ChunkLayout<LANES>::column_floats(g) *
           sizeof(float);
  }

  static std::size_t block_channels(const ModelShape& s) {
    return s.channels < WINDOW_ROWS_CHANNEL_BLOCK ? s.channels : WINDOW_ROWS_CHANNEL_BLOCK;
  }

  static std::size_t group_windows(const ModelShape& s) {
    const std::size_t window =
        block_channels(s) * (line_floats(s) + column_outputs(RuntimeGeometry::of(s))) * sizeof(float);
    const std::size_t fit = WINDOW_ROWS_LINES_BYTES / window;
    const std::size_t most = weight_bytes(s) > WEIGHTS_STREAMED_BYTES ? WINDOW_ROWS_STREAMED_GROUP : WINDOW_ROWS_GROUP;
    return fit < 1 ? 1 : fit < most ? fit : most;
  }

  static std::size_t bytes(const ModelShape& s) {
    const RuntimeGeometry g = RuntimeGeometry::of(s);
    const std::size_t group = group_windows(s);
    std::size_t floats = block_channels(s) * (group * (column_outputs(g) + line_floats(s)) + PLANE_SLACK);
    if (s.variant == Variant::DLinear) floats += 2 * group * row_floats(s);
    if (s.variant == Variant::NLinear) floats += group * row_floats(s);
    return floats * sizeof(float);
  }

  WindowRows(const ShapedTables& tables, void* scratch)
      : shape(tables.shape),
        g(RuntimeGeometry::of(tables.shape)),
        tables(tables),
        windows(group_windows(shape)),
        reads_ahead(shape.channels >= READ_AHEAD_CHANNELS),
        reads_weights_ahead(weight_bytes(shape) > WEIGHTS_IN_CACHE_BYTES) {
    float* at = static_cast<float*>(scratch);
    results = at;
    at += block_channels(shape) * (windows * column_outputs(g) + PLANE_SLACK);
    lines = at;
    at += windows * block_channels(shape) * line_floats(shape);
    seasonal = at;
    at += windows * row_floats(shape);
    trend = at;
  }

  const ModelShape& shape;
  const RuntimeGeometry g;
  const ShapedTables& tables;
  const std::size_t windows;  // per group
  const bool reads_ahead;
  const bool reads_weights_ahead;
  // The block's channel b's results for window w at b * plane + w *
  // column_outputs (plane: the group's column_outputs x windows and
  // PLANE_SLACK, so that a step's channels do not all fall into the same few
  // cache sets): the forecasts are written out once the block's channels are
  // done, each step's floats side by side.
  static constexpr std::size_t PLANE_SLACK = 16;
  float* results;
  // Row (b, w) of the block's channel b, channel-major: line_floats apart.
  float* lines;
  float* seasonal;
  float* trend;

  // Steps vectors of trend and seasonal from step e of a row's padded lines:
  // each trend value (((0 + p[e]) + p[e + 1]) + ... + p[e + k - 1]) / k.
  template <std::size_t Steps>
  [[gnu::always_inline]] void decompose_steps(const float* padded, std::size_t e, float* season, float* tr) const {
    using V = typename T::V;
    V sum[Steps];
#pragma GCC unroll 16
    for (std::size_t s = 0; s < Steps; ++s) sum[s] = T::zero();
    const float* p = padded + e;
    for (std::size_t j = 0; j < shape.kernel_size; ++j, ++p) {
#pragma GCC unroll 16
      for (std::size_t s = 0; s < Steps; ++s) T::accumulate(sum[s], T::loadu(p + s * LANES));
    }
    const V k = T::set1(static_cast<float>(shape.kernel_size));
    const float* x = padded + e + edge_pad(g);
#pragma GCC unroll 16
    for (std::size_t s = 0; s < Steps; ++s) {
      const V mean = T::div(sum[s], k);
      T::storeu(tr + e + s * LANES, mean);
      T::storeu(season + e + s * LANES, T::sub(T::loadu(x + s * LANES), mean));
    }
  }

  // The last `rest` (under Steps + 1) vectors of a row in one call: each
  // sum's k additions wait on the one before, so they go side by side.
  template <std::size_t Steps>
  [[gnu::always_inline]] void decompose_rest(std::size_t rest, const float* padded, std::size_t e, float* season,
                                             float* tr) const {
    if constexpr (Steps > 0) {
      if (rest == Steps) {
        decompose_steps<Steps>(padded, e, season, tr);
      } else {
        decompose_rest<Steps - 1>(rest, padded, e, season, tr);
      }
    }
  }

  // Steps t0 .. t1 - 1 of window w (of `count`, at `window`: its block's
  // first channel) into the rows of the block's `channels` channels, eight
  // channels by eight steps at a time where the trait can, the rest a float
  // at a time, each row written in order.
  void copy_steps(const float* window, std::size_t w, std::size_t count, std::size_t channels, std::size_t t0,
                  std::size_t t1) const {
    const std::size_t C = shape.channels;
    const std::size_t line = line_floats(shape);
    const std::size_t rows_apart = count * line;  // from a channel's row of a window to the next channel's
    float* const rows = lines + w * line + edge_pad(g);
    std::size_t b = 0;
    if constexpr (Transposes8x8<T>) {
      for (; b + 8 <= channels; b += 8) {
        float* to = rows + b * rows_apart;
        const float* from = window + b;
        std::size_t t = t0;
        for (; t + 8 <= t1; t += 8) T::transpose8x8(from + t * C, C, to + t, rows_apart);
        for (std::size_t i = 0; i < 8; ++i) {
          for (std::size_t u = t; u < t1; ++u) to[i * rows_apart + u] = from[u * C + i];
        }
      }
    }
    for (; b < channels; ++b) {
      float* to = rows + b * rows_apart;
      const float* from = window + b;
      std::size_t t = t0;
      for (; t + 4 <= t1; t += 4) {
        const float f0 = from[t * C], f1 = from[(t + 1) * C], f2 = from[(t + 2) * C], f3 = from[(t + 3) * C];
        to[t] = f0;
        to[t + 1] = f1;
        to[t + 2] = f2;
        to[t + 3] = f3;
      }
      for (; t < t1; ++t) to[t] = from[t * C];
    }
  }

  // The rows of channels first .. first + channels - 1 from the group's
  // windows, one line per step (for DLinear the first and last steps
  // repeated (k - 1) / 2 times).
  void transpose(const float* x, std::size_t count, std::size_t first, std::size_t channels) const {
    constexpr std::size_t STEPS = 16;
    constexpr std::size_t AHEAD_STEPS = 3 * STEPS;
    const std::size_t L = shape.seq_len, C = shape.channels;
    const std::size_t pad = edge_pad(g);
    const std::size_t line = line_floats(shape);
    const float* block = x + first;
    for (std::size_t w = 0; w < count; ++w) {
      const float* window = block + w * L * C;
      if (!reads_ahead) {
        // A window's steps are a few lines: its steps read C floats apart from L1.
        copy_steps(window, w, count, channels, 0, L);
        continue;
      }
      // A few steps at a time: their lines of the block's floats stay in L1
      // while each channel's row takes its share; lines some steps on (of
      // this window or the next) are read ahead.
      for (std::size_t t0 = 0; t0 < L; t0 += STEPS) {
        const std::size_t t1 = t0 + STEPS < L ? t0 + STEPS : L;
        const std::size_t ahead = w * L + t0 + AHEAD_STEPS;
        const std::size_t ahead_end = ahead + STEPS < count * L ? ahead + STEPS : count * L;
        for (std::size_t step = ahead; step < ahead_end; ++step) {
          T::prefetch(block + step * C);
          T::prefetch(block + step * C + channels - 1);
        }
        copy_steps(window, w, count, channels, t0, t1);
      }
    }
    for (std::size_t r = 0; r < channels * count; ++r) {
      float* row = lines + r * line;
      for (std::size_t i = 0; i < pad; ++i) {
        row[i] = row[pad];
        row[pad + L + i] = row[pad + L - 1];
      }
      for (std::size_t i = 0; i < LANES; ++i) row[2 * pad + L + i] = 0.0f;
    }
  }

  // Lines of weights each tile reads ahead every 4 steps: enough that a
  // full group's tiles bring in the next column block while they pass this one.
  static constexpr std::size_t ahead_lines(std::size_t group) {
    const std::size_t tiles_lines = NARROW_AHEAD_LINE_FLOATS * (group / WINDOW_TILE_ROWS);
    return (T::narrow_vectors(WINDOW_TILE_ROWS) * LANES * 4 + tiles_lines - 1) / tiles_lines;
  }

  // One head over `count` rows (row r at rows + r * row_stride), into
  // `results` (row r's at r * column_outputs). upcoming: the weights of the
  // head that runs next, read ahead during this one's last column block
  // where the model's weights outgrow L2 (else the read-ahead's few
  // instructions a step are all it would add: the tile is bound by how many
  // the core takes in a cycle).
  void head(const HeadTables& h, const float* rows, std::size_t row_stride, std::size_t count, HeadPass pass,
            float* results, const float* upcoming, BlockReadAhead& next_block) const {
    if (!reads_weights_ahead) {
      head_tiles<0>(h, rows, row_stride, count, pass, results, upcoming, next_block);
    } else if (windows >= WINDOW_ROWS_STREAMED_GROUP) {
      head_tiles<ahead_lines(WINDOW_ROWS_STREAMED_GROUP)>(h, rows, row_stride, count, pass, results, upcoming,
                                                          next_block);
    } else {
      head_tiles<ahead_lines(WINDOW_ROWS_GROUP)>(h, rows, row_stride, count, pass, results, upcoming, next_block);
    }
  }

  template <std::size_t Ahead>
  void head_tiles(const HeadTables& h, const float* rows, std::size_t row_stride, std::size_t count, HeadPass pass,
                  float* results, const float* upcoming, BlockReadAhead& next_block) const {
    constexpr std::size_t R = WINDOW_TILE_ROWS;
    constexpr std::size_t VECTORS = T::narrow_vectors(R);
    const std::size_t groups = ChunkLayout<LANES>::column_groups(g);
    const std::size_t column_floats = ChunkLayout<LANES>::column_floats(g);
    const std::size_t stride = column_outputs(g);
    const float* columns = columns_for<LANES>(h);
    const float* columns_end = columns + groups * column_floats;
    const std::size_t tiles = count / R;
    const std::size_t span = Ahead * NARROW_AHEAD_LINE_FLOATS * (shape.seq_len / 4);
    // Tile k of a block reads ahead the k-th span of the block after it.
    const auto ahead_of = [&](std::size_t next_group, std::size_t width, std::size_t k, const float*& from,
                              const float*& to) {
      from = to = nullptr;
      if constexpr (Ahead > 0) {
        const float* next = columns + next_group * column_floats;
        const float* end = next + width * column_floats;
        if (next_group >= groups) {
          next = upcoming;
          end = upcoming + width * column_floats;
        } else if (end > columns_end) {
          end = columns_end;
        }
        from = k * span < static_cast<std::size_t>(end - next) ? next + k * span : end;
        to = static_cast<std::size_t>(end - from) > span ? from + span : end;
      }
    };
    std::size_t group = 0;
    for (; group + VECTORS <= groups; group += VECTORS) {
      for (std::size_t k = 0; k < tiles; ++k) {
        const float *from, *to;
        ahead_of(group + VECTORS, VECTORS, k, from, to);
        next_block.issue();
        narrow_microkernel<T, R, VECTORS, T::narrow_memory_vectors(R), Ahead>(
            g, rows + k * R * row_stride, 1, row_stride, columns + group * column_floats, h.bias + group * LANES,
            results + k * R * stride + group * LANES, pass, from, to);
      }
    }
    for (; group < groups; ++group) {
      for (std::size_t k = 0; k < tiles; ++k) {
        const float *from, *to;
        ahead_of(group + 1, 1, k, from, to);
        narrow_microkernel<T, R, 1, 0, Ahead>(g, rows + k * R * row_stride, 1, row_stride,
                                              columns + group * column_floats, h.bias + group * LANES,
                                              results + k * R * stride + group * LANES, pass, from, to);
      }
    }
    const std::size_t done = tiles * R;
    const float* rest = rows + done * row_stride;
    float* out = results + done * stride;
    switch (count - done) {
      case 1:
        narrow_tile<T, 1>(g, rest, 1, row_stride, columns, h.bias, out, pass);
        break;
      case 2:
        narrow_tile<T, 2>(g, rest, 1, row_stride, columns, h.bias, out, pass);
        break;
      case 3:
        narrow_tile<T, 3>(g, rest, 1, row_stride, columns, h.bias, out, pass);
        break;
      default:
        break;
    }
  }

  // `count` windows of x, into y, a block of channels at a time.
  void group(const float* x, float* y, std::size_t count) const {
    const std::size_t C = shape.channels, B = block_channels(shape);
    for (std::size_t first = 0; first < C; first += B) block(x, y, count, first, C - first < B ? C - first : B);
  }

  void block(const float* x, float* y, std::size_t count, std::size_t first, std::size_t channels) const {
    using V = typename T::V;
    constexpr std::size_t FORECAST_AHEAD = 32;
    const std::size_t L = shape.seq_len, H = shape.pred_len, C = shape.channels;
    const std::size_t line = line_floats(shape), row = row_floats(shape);
    const std::size_t vectors = (L + LANES - 1) / LANES;
    const std::size_t stride = column_outputs(g);
    const std::size_t plane = count * stride + PLANE_SLACK;
    transpose(x, count, first, channels);
    BlockReadAhead next_block{};
    if (reads_ahead && first + channels < C) {
      const std::size_t next = C - first - channels < channels ? C - first - channels : channels;
      // The main tiles' calls of the block's heads, counted low so that the
      // read-ahead ends before the block does.
      const std::size_t calls = channels * shape.head_kinds() * (count / WINDOW_TILE_ROWS) *
                                (ChunkLayout<LANES>::column_groups(g) / T::narrow_vectors(WINDOW_TILE_ROWS));
      const std::size_t pairs = count * L;
      next_block = {x + first + channels, L * C, C, next - 1, L, count, calls > 0 ? (pairs + calls - 1) / calls : 0};
    }
    for (std::size_t b = 0; b < channels; ++b) {
      const std::size_t c = first + b;
      const BatchTables heads = tables.heads_of(c);
      // The next channel's first weights (after the last, the first's: the next group's).
      const float* next_channel = columns_for<LANES>(tables.heads_of(c + 1 < C ? c + 1 : 0).seasonal);
      const float* channel = lines + b * count * line;
      float* out = results + b * plane;
      if (shape.variant == Variant::Linear) {
        head(heads.seasonal, channel, line, count, HeadPass::Seasonal, out, next_channel, next_block);
      } else if (shape.variant == Variant::NLinear) {
        for (std::size_t w = 0; w < count; ++w) {
          const float* in = channel + w * line;
          const V last = T::broadcast(in + L - 1);
          for (std::size_t v = 0; v < vectors; ++v)
            T::storeu(seasonal + w * row + v * LANES, T::sub(T::loadu(in + v * LANES), last));
        }
        head(heads.seasonal, seasonal, row, count, HeadPass::Seasonal, out, next_channel, next_block);
        for (std::size_t w = 0; w < count; ++w) {
          float* r = out + w * stride;
          const V last = T::broadcast(channel + w * line + L - 1);
          for (std::size_t o = 0; o < H; o += LANES) T::storeu(r + o, T::add(T::loadu(r + o), last));
        }
      } else {
        constexpr std::size_t STEPS = 8;
        for (std::size_t w = 0; w < count; ++w) {
          const float* in = channel + w * line;
          std::size_t v = 0;
          for (; v + STEPS <= vectors; v += STEPS)
            decompose_steps<STEPS>(in, v * LANES, seasonal + w * row, trend + w * row);
          decompose_rest<STEPS - 1>(vectors - v, in, v * LANES, seasonal + w * row, trend + w * row);
        }
        head(heads.seasonal, seasonal, row, count, HeadPass::Seasonal, out, columns_for<LANES>(heads.trend),
             next_block);
        head(heads.trend, trend, row, count, HeadPass::Trend, out, next_channel, next_block);
      }
    }
    for (std::size_t w = 0; w < count; ++w) {
      // Eight steps of eight channels at a time where the trait transposes
      // them; the rest a float at a time.
      constexpr std::size_t STEP_BLOCK = Transposes8x8<T> ? 8 : 1;
      for (std::size_t o0 = 0; o0 < H; o0 += STEP_BLOCK) {
        const std::size_t o1 = o0 + STEP_BLOCK <= H ? o0 + STEP_BLOCK : H;
        // The lines some steps on (of this window or the next) are brought
        // in before they are written.
        for (std::size_t o = o0; o < o1; ++o) {
          float* to = y + (w * H + o) * C + first;
          if (reads_ahead && w * H + o + FORECAST_AHEAD < count * H) {
            T::prefetch(to + FORECAST_AHEAD * C);
            T::prefetch(to + FORECAST_AHEAD * C + channels - 1);
          }
        }
        std::size_t b = 0;
        if constexpr (Transposes8x8<T>) {
          if (o1 - o0 == 8) {
            for (; b + 8 <= channels; b += 8) {
              T::transpose8x8(results + b * plane + w * stride + o0, plane, y + (w * H + o0) * C + first + b, C);
            }
          }
        }
        for (std::size_t o = o0; o < o1; ++o) {
          const float* from = results + w * stride + o;
          float* to = y + (w * H + o) * C + first;
          for (std::size_t c = b; c < channels; ++c) to[c] = from[c * plane];
        }
      }
    }
  }
};

template <VectorTrait T>
void forward_window_rows(const ShapedTables& tables, const float* x, float* y, std::size_t n, void* scratch) {
  const WindowRows<T> rows(tables, scratch);
  const std::size_t L = tables.shape.seq_len, H = tables.shape.pred_len, C = tables.shape.channels;
  for (std::size_t first = 0; first < n; first += rows.windows) {
    const std::size_t count = n - first < rows.windows ? n - first : rows.windows;
    rows.group(x + first * L * C, y + first * H * C, count);
  }
}

}  // namespace zarn::dlinear::batch
