#pragma once
// A head per channel, with few channels: a group of windows is transposed
// once into rows, one per (channel, window), each its L steps side by side,
// and each channel's rows are broadcast from there into narrow tiles (lanes =
// output steps) that stream the channel's weights past them. DLinear's trend
// and seasonal rows and NLinear's differences are made from a channel's rows
// just before its heads, a vector of consecutive steps at a time. Included
// only by the per-instruction-set kernel sources.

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
// block of its weights staying close while their tiles pass it; fewer where
// their transposed rows would outgrow WINDOW_ROWS_LINES_BYTES.
inline constexpr std::size_t WINDOW_ROWS_GROUP = 16;
inline constexpr std::size_t WINDOW_ROWS_LINES_BYTES = 8 * 1024 * 1024;
// Horizons up to which these tiles beat pair tiles over staged copies.
inline constexpr std::size_t WINDOW_ROWS_MAX_HORIZON = 192;
// Rows of the main tiles; a group's last 1 to 3 rows take a narrower one.
inline constexpr std::size_t WINDOW_TILE_ROWS = 4;

template <VectorTrait T>
struct WindowRows {
  static constexpr std::size_t LANES = T::LANES;
  // A row as the heads read it: L steps and a vector of slack for the last
  // vector's spill; as transposed from the windows: DLinear's padded lines too.
  static std::size_t row_floats(const ModelShape& s) { return round_up(s.seq_len + LANES, 16); }
  static std::size_t line_floats(const ModelShape& s) {
    return round_up(input_lines(RuntimeGeometry::of(s)) + LANES, 16);
  }

  static std::size_t group_windows(const ModelShape& s) {
    const std::size_t window = s.channels * (line_floats(s) + column_outputs(RuntimeGeometry::of(s))) * sizeof(float);
    const std::size_t fit = WINDOW_ROWS_LINES_BYTES / window;
    return fit < 1 ? 1 : fit < WINDOW_ROWS_GROUP ? fit : WINDOW_ROWS_GROUP;
  }

  static std::size_t bytes(const ModelShape& s) {
    const RuntimeGeometry g = RuntimeGeometry::of(s);
    const std::size_t group = group_windows(s);
    std::size_t floats = s.channels * (group * (column_outputs(g) + line_floats(s)) + PLANE_SLACK);
    if (s.variant == Variant::DLinear) floats += 2 * group * row_floats(s);
    if (s.variant == Variant::NLinear) floats += group * row_floats(s);
    return floats * sizeof(float);
  }

  WindowRows(const ShapedTables& tables, void* scratch)
      : shape(tables.shape), g(RuntimeGeometry::of(tables.shape)), tables(tables), windows(group_windows(shape)) {
    float* at = static_cast<float*>(scratch);
    results = at;
    at += shape.channels * (windows * column_outputs(g) + PLANE_SLACK);
    lines = at;
    at += windows * shape.channels * line_floats(shape);
    seasonal = at;
    at += windows * row_floats(shape);
    trend = at;
  }

  const ModelShape& shape;
  const RuntimeGeometry g;
  const ShapedTables& tables;
  const std::size_t windows;  // per group
  // Channel c's results for window w at c * plane + w * column_outputs (plane:
  // the group's column_outputs x windows and PLANE_SLACK, so that a step's
  // channels do not all fall into the same few cache sets): the forecasts are
  // written out once all channels are done, each step's floats side by side.
  static constexpr std::size_t PLANE_SLACK = 16;
  float* results;
  // Row (c, w) of the group, channel-major: line_floats apart.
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

  // The group's rows of every channel from its windows, one line per step
  // (for DLinear the first and last steps repeated (k - 1) / 2 times).
  void transpose(const float* x, std::size_t count) const {
    const std::size_t L = shape.seq_len, C = shape.channels;
    const std::size_t pad = edge_pad(g);
    const std::size_t line = line_floats(shape);
    for (std::size_t w = 0; w < count; ++w) {
      const float* window = x + w * L * C;
      // Each row written in order (its window's steps read C floats apart, from L1).
      for (std::size_t c = 0; c < C; ++c) {
        float* to = lines + (c * count + w) * line + pad;
        const float* from = window + c;
        std::size_t t = 0;
        for (; t + 4 <= L; t += 4) {
          const float a = from[t * C], b = from[(t + 1) * C], d = from[(t + 2) * C], e = from[(t + 3) * C];
          to[t] = a;
          to[t + 1] = b;
          to[t + 2] = d;
          to[t + 3] = e;
        }
        for (; t < L; ++t) to[t] = from[t * C];
      }
    }
    for (std::size_t r = 0; r < C * count; ++r) {
      float* row = lines + r * line;
      for (std::size_t i = 0; i < pad; ++i) {
        row[i] = row[pad];
        row[pad + L + i] = row[pad + L - 1];
      }
      for (std::size_t i = 0; i < LANES; ++i) row[2 * pad + L + i] = 0.0f;
    }
  }

  // One head over `count` rows (row r at rows + r * row_stride), into `results` (row r's at r * column_outputs).
  void head(const HeadTables& h, const float* rows, std::size_t row_stride, std::size_t count, HeadPass pass,
            float* results) const {
    constexpr std::size_t R = WINDOW_TILE_ROWS;
    constexpr std::size_t VECTORS = T::narrow_vectors(R);
    const std::size_t groups = ChunkLayout<LANES>::column_groups(g);
    const std::size_t column_floats = ChunkLayout<LANES>::column_floats(g);
    const std::size_t stride = column_outputs(g);
    const float* columns = columns_for<LANES>(h);
    const std::size_t tiles = count / R;
    std::size_t group = 0;
    for (; group + VECTORS <= groups; group += VECTORS) {
      for (std::size_t k = 0; k < tiles; ++k) {
        narrow_microkernel<T, R, VECTORS, T::narrow_memory_vectors(R)>(
            g, rows + k * R * row_stride, 1, row_stride, columns + group * column_floats, h.bias + group * LANES,
            results + k * R * stride + group * LANES, pass);
      }
    }
    for (; group < groups; ++group) {
      for (std::size_t k = 0; k < tiles; ++k) {
        narrow_microkernel<T, R, 1, 0>(g, rows + k * R * row_stride, 1, row_stride, columns + group * column_floats,
                                       h.bias + group * LANES, results + k * R * stride + group * LANES, pass);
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

  // `count` windows of x, into y.
  void group(const float* x, float* y, std::size_t count) const {
    using V = typename T::V;
    const std::size_t L = shape.seq_len, H = shape.pred_len, C = shape.channels;
    const std::size_t line = line_floats(shape), row = row_floats(shape);
    const std::size_t vectors = (L + LANES - 1) / LANES;
    const std::size_t stride = column_outputs(g);
    const std::size_t plane = count * stride + PLANE_SLACK;
    transpose(x, count);
    for (std::size_t c = 0; c < C; ++c) {
      const BatchTables heads = tables.heads_of(c);
      const float* channel = lines + c * count * line;
      float* out = results + c * plane;
      if (shape.variant == Variant::Linear) {
        head(heads.seasonal, channel, line, count, HeadPass::Seasonal, out);
      } else if (shape.variant == Variant::NLinear) {
        for (std::size_t w = 0; w < count; ++w) {
          const float* in = channel + w * line;
          const V last = T::broadcast(in + L - 1);
          for (std::size_t v = 0; v < vectors; ++v)
            T::storeu(seasonal + w * row + v * LANES, T::sub(T::loadu(in + v * LANES), last));
        }
        head(heads.seasonal, seasonal, row, count, HeadPass::Seasonal, out);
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
          for (; v < vectors; ++v) decompose_steps<1>(in, v * LANES, seasonal + w * row, trend + w * row);
        }
        head(heads.seasonal, seasonal, row, count, HeadPass::Seasonal, out);
        head(heads.trend, trend, row, count, HeadPass::Trend, out);
      }
    }
    for (std::size_t w = 0; w < count; ++w) {
      for (std::size_t o = 0; o < H; ++o) {
        const float* from = results + w * stride + o;
        float* to = y + (w * H + o) * C;
        for (std::size_t c = 0; c < C; ++c) to[c] = from[c * plane];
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
