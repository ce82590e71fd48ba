#include "kernels/chunk_lines_avx2.hpp"

#include <immintrin.h>

#include "kernels/batch_layout.hpp"

namespace zarn::dlinear::batch {
namespace {

constexpr std::size_t kPrefetchSteps = 24;

// Lanes 0..6 of a vector: one time step of one window.
__m256i step_mask() { return _mm256_setr_epi32(-1, -1, -1, -1, -1, -1, -1, 0); }

}  // namespace

void gather_padded_lines(const float* x, std::size_t windows, float* lines, bool prefetch) {
  const __m256i mask = step_mask();
  const std::size_t tail = ((windows * CHANNELS + kLanes - 1) / kLanes - 1) * kLanes;
  for (std::size_t p = 0; p < PADDED_LEN; ++p) {
    const std::size_t step = p < EDGE_PAD ? 0 : (p - EDGE_PAD > SEQ_LEN - 1 ? SEQ_LEN - 1 : p - EDGE_PAD);
    float* line = lines + p * kInputLineFloats;
    // Zero the last row vector first; the windows' copies then cover what is theirs.
    if (windows < kChunkWindows) _mm256_store_ps(line + tail, _mm256_setzero_ps());
    // Eight windows read side by side are eight streams, more than the
    // hardware prefetcher keeps ahead of when the batch comes from DRAM; every
    // other line asks for each window's data kPrefetchSteps steps on (every
    // 64-byte line of a window is asked for, as two steps are 56 bytes).
    if (prefetch && p % 2 == 0 && step + kPrefetchSteps < SEQ_LEN) {
      for (std::size_t w = 0; w < windows; ++w) {
        _mm_prefetch(reinterpret_cast<const char*>(x + w * INPUT + (step + kPrefetchSteps) * CHANNELS), _MM_HINT_T0);
      }
    }
    // A line at a time, its copies adjacent in memory. Each copy's eighth
    // float (the window's next step, or the next window's first) lands on the
    // next window's first lane, which that window's copy then overwrites.
    // The last window's copy is loaded masked: it reads nothing past the
    // window and writes a zero after the chunk's last row (or into the
    // line's slack).
    const std::size_t last = windows - 1;
    for (std::size_t w = 0; w < last; ++w) {
      _mm256_storeu_ps(line + w * CHANNELS, _mm256_loadu_ps(x + w * INPUT + step * CHANNELS));
    }
    _mm256_storeu_ps(line + last * CHANNELS, _mm256_maskload_ps(x + last * INPUT + step * CHANNELS, mask));
  }
}

void scatter_forecast_lines(const float* lines, std::size_t windows, float* y) {
  const __m256i mask = step_mask();
  for (std::size_t w = 0; w < windows; ++w) {
    float* out = y + w * OUTPUT;
    const float* in = lines + w * CHANNELS;
    // The eighth lane lands on the next step's first float, rewritten next;
    // the last step is stored masked so nothing past the window is touched.
    for (std::size_t o = 0; o + 1 < PRED_LEN; ++o) {
      _mm256_storeu_ps(out + o * CHANNELS, _mm256_loadu_ps(in + o * kForecastLineFloats));
    }
    const std::size_t last = PRED_LEN - 1;
    _mm256_maskstore_ps(out + last * CHANNELS, mask, _mm256_loadu_ps(in + last * kForecastLineFloats));
  }
}

}  // namespace zarn::dlinear::batch
