#include "kernels/decompose_avx2.hpp"

#include <immintrin.h>

#include "kernels/batch_layout.hpp"
#include "kernels/ordered_add_avx2.hpp"

namespace zarn::dlinear::batch {
namespace {

// Each output is its own direct 25-term sum from +0.0 (a running sum would
// round differently), but the sums overlap: a block of kBlockSteps
// consecutive outputs of one row vector loads each padded line once and adds
// it to every sum of the block that contains it, oldest line first, which
// keeps each sum's order and leaves the load ports to the additions.
//
// A block alone starts and ends with lines that few of its sums take, where
// the additions wait on each other's latency. So the lines that end one block
// go side by side with the lines that start the next (the next row vector's
// first block after a vector's last): as the old block's sum j + 1 completes,
// the new block's sum j takes its register, and twelve sums stay in flight
// throughout.
constexpr std::size_t kBlockSteps = 12;
constexpr std::size_t kTerms = KERNEL_SIZE;
static_assert(SEQ_LEN % kBlockSteps == 0 && kBlockSteps < kTerms);

using Sums = __m256[kBlockSteps];

// A block by pointers at its first output step.
struct Block {
  const float* lines;
  float* seasonal;
  float* trend;
};

[[gnu::always_inline]] inline __m256 line(const Block& b, std::size_t l) {
  return _mm256_load_ps(b.lines + l * kInputLineFloats);
}

// Output s of the block: trend = sum / 25, seasonal = x - trend.
template <std::size_t kWidth>
[[gnu::always_inline]] inline void complete(const Block& b, __m256 sum, std::size_t s) {
  const __m256 mean = _mm256_div_ps(sum, _mm256_set1_ps(static_cast<float>(KERNEL_SIZE)));
  const __m256 x = _mm256_load_ps(b.lines + (s + EDGE_PAD) * kInputLineFloats);
  _mm256_store_ps(b.trend + s * kWidth, mean);
  _mm256_store_ps(b.seasonal + s * kWidth, _mm256_sub_ps(x, mean));
}

// Line j of a block (j < kBlockSteps): its sum j starts, sums 0..j take it.
[[gnu::always_inline]] inline void opening_line(Sums& sum, const Block& b, std::size_t j) {
  const __m256 value = line(b, j);
  sum[j] = _mm256_setzero_ps();
#pragma GCC unroll 16
  for (std::size_t s = 0; s < kBlockSteps; ++s) {
    if (s <= j) accumulate(sum[s], value);
  }
}

// Lines kBlockSteps - 1 .. kTerms - 1, which every sum takes; the last
// completes sum 0.
template <std::size_t kWidth>
[[gnu::always_inline]] inline void middle_lines(Sums& sum, const Block& b) {
  opening_line(sum, b, kBlockSteps - 1);
#pragma GCC unroll 16
  for (std::size_t l = kBlockSteps; l < kTerms; ++l) {
    const __m256 value = line(b, l);
#pragma GCC unroll 16
    for (std::size_t s = 0; s < kBlockSteps; ++s) accumulate(sum[s], value);
  }
  complete<kWidth>(b, sum[0], 0);
}

// The closing lines of `done` (each completes one more sum), each beside an
// opening line of `next` when there is one.
template <std::size_t kWidth, bool kHasNext>
[[gnu::always_inline]] inline void closing_lines(Sums& sum, const Block& done, const Block& next) {
#pragma GCC unroll 16
  for (std::size_t j = 0; j + 1 < kBlockSteps; ++j) {
    const __m256 value = line(done, kTerms + j);
#pragma GCC unroll 16
    for (std::size_t s = 0; s < kBlockSteps; ++s) {
      if (s > j) accumulate(sum[s], value);
    }
    complete<kWidth>(done, sum[j + 1], j + 1);
    if constexpr (kHasNext) opening_line(sum, next, j);
  }
}

template <std::size_t kWidth>
void decompose(const float* lines, std::size_t vectors, float* seasonal, float* trend) {
  Sums sum;
  Block block{lines, seasonal, trend};
#pragma GCC unroll 16
  for (std::size_t j = 0; j + 1 < kBlockSteps; ++j) opening_line(sum, block, j);
  for (std::size_t v = 0; v < vectors; ++v) {
    for (std::size_t t = 0; t < SEQ_LEN; t += kBlockSteps) {
      middle_lines<kWidth>(sum, block);
      Block next;
      if (t + kBlockSteps < SEQ_LEN) {
        next = {block.lines + kBlockSteps * kInputLineFloats, block.seasonal + kBlockSteps * kWidth,
                block.trend + kBlockSteps * kWidth};
      } else if (v + 1 < vectors) {
        next = {lines + (v + 1) * kLanes, seasonal + (v + 1) * kLanes, trend + (v + 1) * kLanes};
      } else {
        closing_lines<kWidth, false>(sum, block, block);
        return;
      }
      closing_lines<kWidth, true>(sum, block, next);
      block = next;
    }
  }
}

}  // namespace

void decompose_rows(const float* lines, std::size_t first, std::size_t vectors, float* seasonal, float* trend,
                    std::size_t width) {
  lines += first * kLanes;
  switch (width) {
    case kLanes: decompose<kLanes>(lines, vectors, seasonal, trend); break;
    case 2 * kLanes: decompose<2 * kLanes>(lines, vectors, seasonal, trend); break;
    case 3 * kLanes: decompose<3 * kLanes>(lines, vectors, seasonal, trend); break;
    default: __builtin_unreachable();
  }
}

}  // namespace zarn::dlinear::batch
