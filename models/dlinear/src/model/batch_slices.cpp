#include "model/batch_slices.hpp"

#include <algorithm>

#include "batch/batch_geometry.hpp"

namespace zarn::dlinear {
namespace {

using Kind = BatchSlices::Kind;

ModelShape slice_shape(const ModelShape& shape, const BatchSlices& slices, std::size_t width) {
  ModelShape slice = shape;
  (slices.kind == Kind::Outputs ? slice.pred_len : slice.channels) = width;
  return slice;
}

// The widest slice pass's scratch, a whole number of cache lines.
std::size_t pass_bytes(const BatchKernel& kernel, const ModelShape& shape, const BatchSlices& slices) {
  std::size_t bytes = 0;
  for (std::size_t s = 0; s < slices.count; ++s) {
    bytes = std::max(bytes, kernel.pass->shaped_scratch_bytes(slice_shape(shape, slices, slices.width(s))));
  }
  return batch::round_up(bytes, 64);
}

// Head h's tables for the outputs from `first` on (a multiple of OUTPUT_SLICE_STEPS).
HeadTables output_rows(const HeadTables& head, std::size_t first, std::size_t L) {
  HeadTables rows = head;
  rows.bias += first;
  // Each packing is there only for the kernels that read it (none for the scalar reference).
  if (rows.panels != nullptr) rows.panels += first / batch::PANEL_OUTPUTS * batch::PANEL_OUTPUTS * L;
  for (const float** columns : {&rows.columns_4, &rows.columns_8, &rows.columns_16}) {
    if (*columns != nullptr) *columns += first * L;
  }
  return rows;
}

static_assert(OUTPUT_SLICE_STEPS % batch::PANEL_GROUP == 0 && OUTPUT_SLICE_STEPS % batch::COLUMN_GROUP == 0);

}  // namespace

BatchSlices plan_batch_slices(const BatchKernel& kernel, const ModelShape& shape, std::size_t threads) {
  BatchSlices slices;
  slices.steps = shape.pred_len;
  if (threads < 2 || batch::BuiltInGeometry::matches(shape)) return slices;
  const std::size_t output_units = (shape.pred_len + OUTPUT_SLICE_STEPS - 1) / OUTPUT_SLICE_STEPS;
  // Cut by channels, shared heads keep whole tiles of rows while each slice
  // reads every weight; cut by outputs, each reads its own, but every slice
  // repeats the rows' preparation. Measured on a Zen 3 at 8 threads, one
  // window: 321 channels run 1.15 times as fast by channels, 7 channels 1.6
  // to 2 times as fast by outputs.
  const bool rows_enough = shape.channels / std::min(threads, shape.channels) >= CHANNEL_SLICE_ROWS;
  if (!shape.individual && !rows_enough && output_units > 1) {
    slices.kind = Kind::Outputs;
    slices.units = output_units;
  } else if (shape.channels > 1) {
    slices.kind = Kind::Channels;
    slices.units = shape.channels;
  } else {
    return slices;
  }
  slices.count = std::min(threads, slices.units);
  slices.pass_bytes = pass_bytes(kernel, shape, slices);
  return slices;
}

std::size_t slice_scratch_bytes(const ModelShape& shape, const BatchSlices& slices) {
  if (slices.count == 1) return 0;
  std::size_t copies = 0;
  if (slices.kind == Kind::Channels) copies = slices.width(0) * (shape.seq_len + shape.pred_len) * sizeof(float);
  return slices.pass_bytes + copies;
}

void predict_slice(const BatchKernel& kernel, const ShapedTables& tables, const BatchSlices& slices,
                   const float* window, float* forecast, std::size_t s, void* scratch) {
  const ModelShape& shape = tables.shape;
  const std::size_t first = slices.first(s), width = slices.width(s);
  const std::size_t L = shape.seq_len, H = shape.pred_len, C = shape.channels;
  ShapedTables slice = tables;
  slice.shape = slice_shape(shape, slices, width);
  if (slices.kind == Kind::Outputs) {
    // Shared heads: one HeadTables per kind; the forecast's steps from `first` on are contiguous.
    HeadTables rows[2];
    for (std::size_t kind = 0; kind < shape.head_kinds(); ++kind) {
      rows[kind] = output_rows(tables.head[kind][0], first, L);
      slice.head[kind] = &rows[kind];
      if (tables.plain.head[kind].weight != nullptr) slice.plain.head[kind].weight += first * L;
      if (tables.plain.head[kind].bias != nullptr) slice.plain.head[kind].bias += first;
    }
    kernel.pass->forward_shaped(slice, window, forecast + first * C, 1, false, scratch);
    return;
  }
  if (shape.individual) {
    for (std::size_t kind = 0; kind < shape.head_kinds(); ++kind) {
      slice.head[kind] = tables.head[kind] + first;
      if (tables.plain.head[kind].weight != nullptr) slice.plain.head[kind].weight += first * H * L;
      if (tables.plain.head[kind].bias != nullptr) slice.plain.head[kind].bias += first * H;
    }
  }
  float* x = reinterpret_cast<float*>(static_cast<char*>(scratch) + slices.pass_bytes);
  float* y = x + width * L;
  for (std::size_t t = 0; t < L; ++t) std::copy_n(window + t * C + first, width, x + t * width);
  kernel.pass->forward_shaped(slice, x, y, 1, false, scratch);
  for (std::size_t o = 0; o < H; ++o) std::copy_n(y + o * width, width, forecast + o * C + first);
}

}  // namespace zarn::dlinear
