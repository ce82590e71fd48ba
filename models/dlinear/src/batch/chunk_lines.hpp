#pragma once
// Layout changes between time-major windows and the chunk lines of
// batch_layout.hpp. Seven floats of a window step become seven lanes of a
// line, so both directions are plain unaligned 8-float copies (the trait's
// step copies: one vector at 8 lanes and more, two at 4), the same at every
// kernel width. Included only by the per-instruction-set kernel sources.

#include <cstddef>

#include "batch/batch_layout.hpp"
#include "simd/vector_contract.hpp"

namespace zarn::dlinear::batch {

inline constexpr std::size_t PREFETCH_STEPS = 24;

// x: `windows` (1..CHUNK_WINDOWS) consecutive time-major windows. lines:
// PADDED_LEN input lines; line p holds step clamp(p - EDGE_PAD, 0, SEQ_LEN - 1),
// the edge-replicated series. Lanes past the chunk's rows up to its last row
// vector are zero. prefetch: read ahead in software, worth it when the batch
// is too big to be in cache and a waste of instructions when it is not.
template <VectorTrait T>
[[gnu::always_inline]] inline void gather_padded_lines(const float* x, std::size_t windows, float* lines,
                                                       bool prefetch) {
  using Layout = ChunkLayout<T::LANES>;
  const std::size_t tail = ((windows * CHANNELS + T::LANES - 1) / T::LANES - 1) * T::LANES;
  for (std::size_t p = 0; p < PADDED_LEN; ++p) {
    const std::size_t step = p < EDGE_PAD ? 0 : (p - EDGE_PAD > SEQ_LEN - 1 ? SEQ_LEN - 1 : p - EDGE_PAD);
    float* line = lines + p * Layout::INPUT_LINE_FLOATS;
    // Zero the last row vector first; the windows' copies then cover what is theirs.
    if (windows < Layout::CHUNK_WINDOWS) T::store(line + tail, T::zero());
    // The windows read side by side are more streams than the hardware
    // prefetcher keeps ahead of when the batch comes from DRAM; every other
    // line asks for each window's data PREFETCH_STEPS steps on (every 64-byte
    // line of a window is asked for, as two steps are 56 bytes).
    if (prefetch && p % 2 == 0 && step + PREFETCH_STEPS < SEQ_LEN) {
      for (std::size_t w = 0; w < windows; ++w) {
        T::prefetch(x + w * INPUT + (step + PREFETCH_STEPS) * CHANNELS);
      }
    }
    // A line at a time, its copies adjacent in memory. Each copy's eighth
    // float (the window's next step, or the next window's first) lands on the
    // next window's first lane, which that window's copy then overwrites.
    // The last window's copy reads nothing past the window and writes a zero
    // after the chunk's last row (or into the line's slack).
    const std::size_t last = windows - 1;
    for (std::size_t w = 0; w < last; ++w) T::copy_step(x + w * INPUT + step * CHANNELS, line + w * CHANNELS);
    T::read_step_exact(x + last * INPUT + step * CHANNELS, line + last * CHANNELS);
  }
}

// lines: PRED_LEN forecast lines (plus slack, read but unused). y: `windows`
// consecutive time-major forecasts; only their floats are written.
template <VectorTrait T>
[[gnu::always_inline]] inline void scatter_forecast_lines(const float* lines, std::size_t windows, float* y) {
  using Layout = ChunkLayout<T::LANES>;
  for (std::size_t w = 0; w < windows; ++w) {
    float* out = y + w * OUTPUT;
    const float* in = lines + w * CHANNELS;
    // The eighth lane lands on the next step's first float, rewritten next;
    // the last step is written exactly so nothing past the window is touched.
    for (std::size_t o = 0; o + 1 < PRED_LEN; ++o)
      T::copy_step(in + o * Layout::FORECAST_LINE_FLOATS, out + o * CHANNELS);
    const std::size_t last = PRED_LEN - 1;
    T::write_step_exact(in + last * Layout::FORECAST_LINE_FLOATS, out + last * CHANNELS);
  }
}

}  // namespace zarn::dlinear::batch
