#pragma once
// Layout changes between time-major windows and the chunk lines of
// batch_layout.hpp. For the built-in shape, seven floats of a window step
// become seven lanes of a line, so both directions are plain unaligned
// 8-float copies (the trait's step copies: one vector at 8 lanes and more,
// two at 4), the same at every kernel width; for any other shape, each run
// of a window's consecutive channels is copied a vector at a time. Included
// only by the per-instruction-set kernel sources.

#include <cstddef>

#include "batch/batch_geometry.hpp"
#include "batch/batch_layout.hpp"
#include "simd/vector_contract.hpp"

namespace zarn::dlinear::batch {

inline constexpr std::size_t PREFETCH_STEPS = 24;

// Memory a chunk's head calls ask for while they run, a few cache lines
// before each call: the next chunk's input, or the forecasts about to be
// written. The gather alone asks for a chunk's windows all at once and waits
// on the lines it asked for too late; spread over the head calls, whose
// arithmetic leaves the load ports room, they arrive in time.
struct ReadAhead {
  static constexpr std::size_t LINE_FLOATS = 16;
  const float* next = nullptr;
  const float* end = nullptr;
  std::size_t per_call = 0;

  // [from, end) spread over `calls` calls of issue().
  static ReadAhead over(const float* from, const float* end, std::size_t calls) {
    const std::size_t lines = from < end ? static_cast<std::size_t>(end - from + LINE_FLOATS - 1) / LINE_FLOATS : 0;
    return ReadAhead{from, end, (lines + calls - 1) / calls};
  }

  // Into the L2 cache, not L1: a chunk's input is more than L1 holds beside
  // the tile's rows and weights.
  [[gnu::always_inline]] void issue() {
    for (std::size_t k = 0; k < per_call && next < end; ++k) {
      __builtin_prefetch(next, 0, 2);
      next += LINE_FLOATS;
    }
  }
};

// Windows of 7 channels (the built-in models' and any other shape's with
// seven): x, `windows` (1..CHUNK_WINDOWS) consecutive time-major windows of
// g.seq_len steps. lines: input_lines(g) input lines; line p holds step
// clamp(p - edge_pad(g), 0, L - 1), the edge-replicated series. Lanes past
// the chunk's rows up to its last row vector are zero. prefetch: read ahead
// in software, worth it when the batch is too big to be in cache and a waste
// of instructions when it is not.
template <VectorTrait T, class G>
[[gnu::always_inline]] inline void gather_padded_lines(const G& g, const float* x, std::size_t windows, float* lines,
                                                       bool prefetch) {
  using Layout = ChunkLayout<T::LANES>;
  const std::size_t steps = g.seq_len;
  const std::size_t pad = edge_pad(g);
  const std::size_t window = steps * CHANNELS;
  const std::size_t tail = ((windows * CHANNELS + T::LANES - 1) / T::LANES - 1) * T::LANES;
  for (std::size_t p = 0; p < input_lines(g); ++p) {
    const std::size_t step = p < pad ? 0 : (p - pad > steps - 1 ? steps - 1 : p - pad);
    float* line = lines + p * Layout::INPUT_LINE_FLOATS;
    // Zero the last row vector first; the windows' copies then cover what is theirs.
    if (windows < Layout::CHUNK_WINDOWS) T::store(line + tail, T::zero());
    // The windows read side by side are more streams than the hardware
    // prefetcher keeps ahead of when the batch comes from DRAM; every other
    // line asks for each window's data PREFETCH_STEPS steps on (every 64-byte
    // line of a window is asked for, as two steps are 56 bytes).
    if (prefetch && p % 2 == 0 && step + PREFETCH_STEPS < steps) {
      for (std::size_t w = 0; w < windows; ++w) {
        T::prefetch(x + w * window + (step + PREFETCH_STEPS) * CHANNELS);
      }
    }
    // A line at a time, its copies adjacent in memory. Each copy's eighth
    // float (the window's next step, or the next window's first) lands on the
    // next window's first lane, which that window's copy then overwrites.
    // The last window's copy reads nothing past the window and writes a zero
    // after the chunk's last row (or into the line's slack).
    const std::size_t last = windows - 1;
    for (std::size_t w = 0; w < last; ++w) T::copy_step(x + w * window + step * CHANNELS, line + w * CHANNELS);
    T::read_step_exact(x + last * window + step * CHANNELS, line + last * CHANNELS);
  }
}

// lines: g.pred_len forecast lines (plus slack, read but unused) of windows
// of 7 channels. y: `windows` consecutive time-major forecasts; only their
// floats are written.
template <VectorTrait T, class G>
[[gnu::always_inline]] inline void scatter_forecast_lines(const G& g, const float* lines, std::size_t windows,
                                                          float* y) {
  using Layout = ChunkLayout<T::LANES>;
  const std::size_t outputs = g.pred_len;
  for (std::size_t w = 0; w < windows; ++w) {
    float* out = y + w * outputs * CHANNELS;
    const float* in = lines + w * CHANNELS;
    // The eighth lane lands on the next step's first float, rewritten next;
    // the last step is written exactly so nothing past the window is touched.
    for (std::size_t o = 0; o + 1 < outputs; ++o)
      T::copy_step(in + o * Layout::FORECAST_LINE_FLOATS, out + o * CHANNELS);
    const std::size_t last = outputs - 1;
    T::write_step_exact(in + last * Layout::FORECAST_LINE_FLOATS, out + last * CHANNELS);
  }
}

}  // namespace zarn::dlinear::batch

namespace zarn::dlinear::batch {

// The rows of a batch for models of any shape with shared heads: (window,
// channel) pairs of time-major windows, all channels of each window in turn.
struct RowSet {
  const float* x;
  const float* x_end;  // past the batch's last window
  float* y;
  std::size_t channels;         // C, the floats of a step
  std::size_t window_floats;    // L x C
  std::size_t forecast_floats;  // H x C

  [[gnu::always_inline]] std::size_t count(std::size_t windows) const { return windows * channels; }
};

// Rows of one window with consecutive channels: where its first row's step 0
// is in x and in y, and its first lane in a chunk's lines.
struct RowRun {
  std::size_t in;
  std::size_t out;
  std::size_t lane;
  std::size_t count;
};

// The runs of rows first .. first + rows - 1; returns how many.
[[gnu::always_inline]] inline std::size_t row_runs(const RowSet& set, std::size_t first, std::size_t rows,
                                                   RowRun* runs) {
  std::size_t n = 0;
  for (std::size_t r = first; r < first + rows;) {
    const std::size_t w = r / set.channels;
    const std::size_t c = r % set.channels;
    const std::size_t count = set.channels - c < first + rows - r ? set.channels - c : first + rows - r;
    runs[n++] = {w * set.window_floats + c, w * set.forecast_floats + c, r - first, count};
    r += count;
  }
  return n;
}

// count floats from `from` to `to`, a vector at a time; the rest, where
// `spill` allows, as one more whole vector (reading and writing up to
// LANES - 1 floats past the run), else one float at a time.
template <VectorTrait T>
[[gnu::always_inline]] inline void copy_run(const float* from, float* to, std::size_t count, bool spill) {
  std::size_t j = 0;
  for (; j + T::LANES <= count; j += T::LANES) T::storeu(to + j, T::loadu(from + j));
  if (j == count) return;
  if (spill) {
    T::storeu(to + j, T::loadu(from + j));
  } else {
    for (; j < count; ++j) to[j] = from[j];
  }
}

// Floats a run's last vector copy reaches past the run.
template <VectorTrait T>
constexpr std::size_t overhang(std::size_t count) {
  return count % T::LANES == 0 ? 0 : T::LANES - count % T::LANES;
}

// lines: input_lines(g) lines; line p holds, for each row, its step
// clamp(p - edge_pad, 0, L - 1). Lanes past the rows up to their last row
// vector are zero. A copy spills into the lanes of the runs after it (or
// the line's slack), and reads past its run only inside x.
template <VectorTrait T, class G>
void gather_row_lines(const G& g, const RowSet& set, const RowRun* runs, std::size_t run_count, std::size_t rows,
                      float* lines) {
  using Layout = ChunkLayout<T::LANES>;
  const std::size_t pad = edge_pad(g);
  const std::size_t end = (rows + T::LANES - 1) / T::LANES * T::LANES;
  for (std::size_t p = 0; p < input_lines(g); ++p) {
    const std::size_t step = p < pad ? 0 : (p - pad > g.seq_len - 1 ? g.seq_len - 1 : p - pad);
    float* line = lines + p * Layout::INPUT_LINE_FLOATS;
    for (std::size_t k = 0; k < run_count; ++k) {
      const RowRun& run = runs[k];
      const float* from = set.x + run.in + step * set.channels;
      copy_run<T>(from, line + run.lane, run.count, from + run.count + overhang<T>(run.count) <= set.x_end);
    }
    for (std::size_t r = rows; r < end; ++r) line[r] = 0.0f;
  }
}

// lines: panel_outputs(g) forecast lines; the rows' first H steps go to y. A
// copy spills only where a later copy of the same call writes: inside the
// run's window (another call may own the next), and, for a run that does not
// start at the window's first channel, inside its step (the earlier channels
// of later steps are written already).
template <VectorTrait T, class G>
void scatter_row_lines(const G& g, const RowSet& set, const RowRun* runs, std::size_t run_count, const float* lines) {
  using Layout = ChunkLayout<T::LANES>;
  for (std::size_t k = 0; k < run_count; ++k) {
    const RowRun& run = runs[k];
    const std::size_t first = run.out % set.forecast_floats;  // the run's first channel at step 0
    const std::size_t past = first + run.count + overhang<T>(run.count);
    const bool in_step = first == 0 || past <= set.channels;
    for (std::size_t o = 0; o < g.pred_len; ++o) {
      const bool spill = in_step && o * set.channels + past <= set.forecast_floats;
      copy_run<T>(lines + o * Layout::FORECAST_LINE_FLOATS + run.lane, set.y + run.out + o * set.channels, run.count,
                  spill);
    }
  }
}

}  // namespace zarn::dlinear::batch
