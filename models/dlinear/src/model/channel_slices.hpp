#pragma once
// A batch of fewer windows than the pool has workers leaves most of them
// idle, while one window of a large model is a long computation. Such a
// batch is cut by channels too: each (window, slice of channels) pair is a
// model of fewer channels over copies of its columns, and every forecast
// value is computed exactly as without the cut (each output depends only on
// its own channel's row).

#include <cstddef>

#include "batch/batch_tables.hpp"
#include "core/model_shape.hpp"
#include "dispatch/kernel_choice.hpp"

namespace zarn::dlinear {

struct ChannelSlices {
  std::size_t count = 1;  // slices of the channels; 1: the model is not cut
  std::size_t channels = 0;

  // Slice s: channels first(s) .. first(s + 1) - 1, the first C % count one wider.
  std::size_t first(std::size_t s) const noexcept {
    const std::size_t base = channels / count, wider = channels % count;
    return s * base + (s < wider ? s : wider);
  }
  std::size_t width(std::size_t s) const noexcept { return first(s + 1) - first(s); }
  std::size_t widest() const noexcept { return (channels + count - 1) / count; }
};

// The cut for a pool of `threads` workers: as many slices as workers (at
// most one per channel); none for one worker, one channel or the built-in
// models' shape (whose compiled pass takes whole windows).
ChannelSlices plan_channel_slices(const ModelShape& shape, std::size_t threads);

// Whether a batch of n windows is cut.
inline bool cuts_batch(const ChannelSlices& slices, std::size_t n, std::size_t threads) {
  return slices.count > 1 && n > 0 && n < threads;
}

// Scratch for one slice's pass and the copies of its columns, for any slice.
std::size_t slice_scratch_bytes(const BatchKernel& kernel, const ModelShape& shape, const ChannelSlices& slices);

// Slice s of window w: its columns of x copied out, the kernel's pass over
// them as a model of width(s) channels, the forecasts copied into y's columns.
void predict_slice(const BatchKernel& kernel, const ShapedTables& tables, const ChannelSlices& slices,
                   const float* window, float* forecast, std::size_t s, void* scratch);

}  // namespace zarn::dlinear
