/*
 * Cuts one window's forecast by channels so that several threads can share it. The plan fixes the
 * number of slices, the scratch size follows from the plan, and each slice then runs as a narrower
 * model over gathered columns. Slices of one window write disjoint forecast columns, so they can
 * run at the same time if each has its own scratch.
 */
#include "model/channel_slices.hpp"

#include <algorithm>

#include "batch/batch_geometry.hpp"

namespace zarn::dlinear {
namespace {

ModelShape slice_shape(const ModelShape& shape, std::size_t channels) {
  ModelShape slice = shape;
  slice.channels = channels;
  return slice;
}

// The kernel's scratch first, then the window's and the forecast's columns.
std::size_t pass_bytes(const BatchKernel& kernel, const ModelShape& shape, const ChannelSlices& slices) {
  std::size_t bytes = 0;
  // Slices come in at most two widths, and both are measured: 7 channels in 3 slices gives widths
  // 3, 2 and 2.
  for (const std::size_t width : {slices.widest(), slices.channels / slices.count}) {
    if (width > 0) bytes = std::max(bytes, kernel.pass->shaped_scratch_bytes(slice_shape(shape, width)));
  }
  return batch::round_up(bytes, 64);
}

}  // namespace

ChannelSlices plan_channel_slices(const ModelShape& shape, std::size_t threads) {
  ChannelSlices slices;
  slices.channels = shape.channels;
  // With 8 threads and 3 channels this gives 3 slices, so no slice is empty.
  if (threads > 1 && shape.channels > 1 && !batch::BuiltInGeometry::matches(shape)) {
    slices.count = std::min(threads, shape.channels);
  }
  return slices;
}

std::size_t slice_scratch_bytes(const BatchKernel& kernel, const ModelShape& shape, const ChannelSlices& slices) {
  if (slices.count == 1) return 0;
  return pass_bytes(kernel, shape, slices) + slices.widest() * (shape.seq_len + shape.pred_len) * sizeof(float);
}

void predict_slice(const BatchKernel& kernel, const ShapedTables& tables, const ChannelSlices& slices,
                   const float* window, float* forecast, std::size_t s, void* scratch) {
  const ModelShape& shape = tables.shape;
  const std::size_t first = slices.first(s), width = slices.width(s);
  const std::size_t L = shape.seq_len, H = shape.pred_len, C = shape.channels;
  ShapedTables slice = tables;
  slice.shape = slice_shape(shape, width);
  // Per-channel heads must start at the slice's first channel; a shared head serves any channel
  // and stays put.
  if (shape.individual) {
    for (std::size_t kind = 0; kind < shape.head_kinds(); ++kind) {
      slice.head[kind] = tables.head[kind] + first;
      if (tables.plain.head[kind].weight != nullptr) slice.plain.head[kind].weight += first * H * L;
      if (tables.plain.head[kind].bias != nullptr) slice.plain.head[kind].bias += first * H;
    }
  }
  // The column copies start past the kernel's own scratch, which the pass below uses at the same
  // time.
  float* x = reinterpret_cast<float*>(static_cast<char*>(scratch) + pass_bytes(kernel, shape, slices));
  float* y = x + width * L;
  for (std::size_t t = 0; t < L; ++t) std::copy_n(window + t * C + first, width, x + t * width);
  kernel.pass->forward_shaped(slice, x, y, 1, false, scratch);
  for (std::size_t o = 0; o < H; ++o) std::copy_n(y + o * width, width, forecast + o * C + first);
}

}  // namespace zarn::dlinear
