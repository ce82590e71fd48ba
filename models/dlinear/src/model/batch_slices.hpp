#pragma once
// A batch of fewer windows than the pool has workers leaves most of them
// idle, while one window of a large model is a long computation. Such a
// batch is cut further: each (window, slice) pair is a pass of a smaller
// model. Shared heads over few channels and long horizons are cut by output
// steps (each slice a model of fewer outputs over its rows of the packed
// weights, so every weight is read by one worker), any other model by
// channels (each slice a model of fewer channels over copies of its columns). Every
// forecast value is computed exactly as without the cut: an output depends
// only on its own row and its own weights.

#include <cstddef>

#include "batch/batch_tables.hpp"
#include "core/model_shape.hpp"
#include "dispatch/kernel_choice.hpp"

namespace zarn::dlinear {

// Output slices are whole multiples of this many steps, so that each starts
// on a pair of weight panels and on a column group of every width.
inline constexpr std::size_t OUTPUT_SLICE_STEPS = 48;

// Shared heads are cut by channels from this many channels a slice on.
inline constexpr std::size_t CHANNEL_SLICE_ROWS = 16;

struct BatchSlices {
  enum class Kind { None, Channels, Outputs };
  Kind kind = Kind::None;
  std::size_t count = 1;  // slices
  std::size_t units = 0;  // channels, or output steps / OUTPUT_SLICE_STEPS rounded up
  std::size_t steps = 0;  // H
  // Scratch of the widest slice's pass; the copies of a channel slice's columns follow it.
  std::size_t pass_bytes = 0;

  // Slice s: units first_unit(s) .. first_unit(s + 1) - 1, the first units % count one wider.
  std::size_t first_unit(std::size_t s) const noexcept {
    const std::size_t base = units / count, wider = units % count;
    return s * base + (s < wider ? s : wider);
  }
  // Its first channel or output step, and how many.
  std::size_t first(std::size_t s) const noexcept {
    const std::size_t unit = first_unit(s);
    return kind == Kind::Outputs ? unit * OUTPUT_SLICE_STEPS : unit;
  }
  std::size_t width(std::size_t s) const noexcept {
    if (kind != Kind::Outputs) return first_unit(s + 1) - first_unit(s);
    const std::size_t end = first_unit(s + 1) * OUTPUT_SLICE_STEPS;
    return (end < steps ? end : steps) - first(s);
  }
};

// The cut for a pool of `threads` workers running `kernel`: up to as many
// slices as workers; none for one worker, a model too small to cut, or the
// built-in models' shape (whose compiled pass takes whole windows).
BatchSlices plan_batch_slices(const BatchKernel& kernel, const ModelShape& shape, std::size_t threads);

// Whether a batch of n windows is cut.
inline bool cuts_batch(const BatchSlices& slices, std::size_t n, std::size_t threads) {
  return slices.count > 1 && n > 0 && n < threads;
}

// Scratch for any slice's pass (and, cut by channels, the copies of its columns).
std::size_t slice_scratch_bytes(const ModelShape& shape, const BatchSlices& slices);

// Slice s of one window: its pass, into the window's forecast.
void predict_slice(const BatchKernel& kernel, const ShapedTables& tables, const BatchSlices& slices,
                   const float* window, float* forecast, std::size_t s, void* scratch);

}  // namespace zarn::dlinear
