// The per-window vector path. Every floating-point operation is the one the
// scalar reference performs, in the same order per output value: the 8 lanes
// of a vector are 8 independent scalar evaluations, never a reassociation.
// There is no FMA here on purpose: a fused multiply-add rounds once and so
// changes the bits of the forecasts. Additions go through the 256-bit trait's
// order-pinned add (vector_avx2.hpp) so that even NaN payloads match the
// reference; products need no such care, as the weight tables are finite and
// so at most one factor can be NaN.

#include "modules/forward_window.hpp"

#include <immintrin.h>

#include <array>
#include <cstring>

#include "base/fatal.hpp"
#include "simd/vector_avx2.hpp"

namespace zarn::dlinear {
namespace {

using Avx2 = batch::avx2::Pairs;

constexpr std::size_t LANES = Avx2::LANES;
constexpr std::size_t STEP_FLOATS = CHANNELS;                      // one time step
constexpr std::size_t BLOCK_FLOATS = EDGE_PAD * CHANNELS;          // 84
constexpr std::size_t PADDED_FLOATS = PADDED_LEN * CHANNELS;       // 2520
constexpr std::size_t LAST_STEP_INDEX = (SEQ_LEN - 1) * CHANNELS;  // 2345

static_assert(PADDED_LEN % LANES == 0 && SEQ_LEN % LANES == 0 && PRED_LEN % LANES == 0,
              "a vector never spans two channels");

inline float read_checked(const float* data, std::size_t len, std::size_t index, SourceLocation where) {
  if (index >= len) fatal_index(len, index, where);
  return data[index];
}

// One time step of x, copied element by element, then repeated EDGE_PAD times.
FloatArray one_step(std::span<const float> x, std::size_t first, SourceLocation where) {
  FloatArray step = FloatArray::uninitialized(STEP_FLOATS);
  for (std::size_t c = 0; c < STEP_FLOATS; ++c) step[c] = read_checked(x.data(), x.size(), first + c, where);
  return step;
}

FloatArray repeated_block(const FloatArray& step) {
  FloatArray block = FloatArray::uninitialized(BLOCK_FLOATS);
  for (std::size_t p = 0; p < EDGE_PAD; ++p)
    std::memcpy(block.data() + p * STEP_FLOATS, step.data(), STEP_FLOATS * sizeof(float));
  return block;
}

FloatArray padded_series(std::span<const float> x, const FloatArray& front, const FloatArray& back,
                         SourceLocation where) {
  FloatArray padded = FloatArray::uninitialized(PADDED_FLOATS);
  for (std::size_t p = 0; p < PADDED_LEN; ++p) {
    for (std::size_t c = 0; c < CHANNELS; ++c) {
      float value;
      if (p < EDGE_PAD) {
        value = read_checked(front.data(), front.size(), p * CHANNELS + c, where);
      } else if (p < EDGE_PAD + SEQ_LEN) {
        value = read_checked(x.data(), x.size(), (p - EDGE_PAD) * CHANNELS + c, where);
      } else {
        value = read_checked(back.data(), back.size(), (p - EDGE_PAD - SEQ_LEN) * CHANNELS + c, where);
      }
      padded[p * CHANNELS + c] = value;
    }
  }
  return padded;
}

// Time-major (steps x 7) to channel-major (7 x steps). The 8 consecutive
// steps of one channel are 7 floats apart in the source.
FloatArray to_channel_major(const float* time_major, std::size_t steps) {
  FloatArray out = FloatArray::uninitialized(steps * CHANNELS);
  const __m256i stride = _mm256_setr_epi32(0, 7, 14, 21, 28, 35, 42, 49);
  for (std::size_t c = 0; c < CHANNELS; ++c) {
    for (std::size_t t = 0; t < steps; t += LANES) {
      const __m256i index = _mm256_add_epi32(stride, _mm256_set1_epi32(static_cast<int>(t * CHANNELS + c)));
      _mm256_storeu_ps(out.data() + c * steps + t, _mm256_i32gather_ps(time_major, index, 4));
    }
  }
  return out;
}

// Source offsets, in a channel-major array of `Steps` steps, of the 56
// time-major floats that make up 8 time steps (7 vectors), relative to the
// first of those steps. The same pattern serves every group of 8 steps.
template <std::size_t Steps>
constexpr std::array<std::array<int, LANES>, CHANNELS> time_major_pattern() {
  std::array<std::array<int, LANES>, CHANNELS> pattern{};
  for (std::size_t r = 0; r < CHANNELS; ++r) {
    for (std::size_t k = 0; k < LANES; ++k) {
      const std::size_t i = r * LANES + k;
      pattern[r][k] = static_cast<int>((i % CHANNELS) * Steps + i / CHANNELS);
    }
  }
  return pattern;
}

// Channel-major (7 x Steps) to time-major (Steps x 7).
template <std::size_t Steps>
FloatArray to_time_major(const FloatArray& channel_major) {
  alignas(32) static constexpr auto PATTERN = time_major_pattern<Steps>();
  FloatArray out = FloatArray::uninitialized(Steps * CHANNELS);
  for (std::size_t q = 0; q < Steps / LANES; ++q) {
    const __m256i base = _mm256_set1_epi32(static_cast<int>(q * LANES));
    for (std::size_t r = 0; r < CHANNELS; ++r) {
      const __m256i offsets = _mm256_load_si256(reinterpret_cast<const __m256i*>(PATTERN[r].data()));
      const __m256 v = _mm256_i32gather_ps(channel_major.data(), _mm256_add_epi32(offsets, base), 4);
      _mm256_storeu_ps(out.data() + (q * CHANNELS + r) * LANES, v);
    }
  }
  return out;
}

// Each lane sums its own 25 padded values, oldest first, from +0.0, then
// divides by 25 (a division: multiplying by 0.04 rounds differently).
FloatArray moving_average(const FloatArray& padded_cm) {
  FloatArray trend = FloatArray::uninitialized(SEQ_LEN * CHANNELS);
  const __m256 divisor = _mm256_set1_ps(static_cast<float>(KERNEL_SIZE));
  for (std::size_t c = 0; c < CHANNELS; ++c) {
    const float* series = padded_cm.data() + c * PADDED_LEN;
    for (std::size_t t = 0; t < SEQ_LEN; t += LANES) {
      __m256 sum = _mm256_setzero_ps();
      for (std::size_t k = 0; k < KERNEL_SIZE; ++k) sum = Avx2::add(sum, _mm256_loadu_ps(series + t + k));
      _mm256_storeu_ps(trend.data() + c * SEQ_LEN + t, _mm256_div_ps(sum, divisor));
    }
  }
  return trend;
}

FloatArray seasonal_part(const float* x, const FloatArray& trend_tm) {
  FloatArray seasonal = FloatArray::uninitialized(INPUT);
  for (std::size_t i = 0; i < INPUT; i += LANES) {
    _mm256_storeu_ps(seasonal.data() + i, _mm256_sub_ps(_mm256_loadu_ps(x + i), _mm256_loadu_ps(trend_tm.data() + i)));
  }
  return seasonal;
}

// One linear head over the seven channels of `part` (channel-major 7 x 336).
// Per block of 8 output steps, one pass over the input steps feeds channels
// 0 to 3 from each weight vector; channels 4, 5 and 6 get a pass each. Every
// accumulator starts at +0.0, adds the rounded products in increasing input
// step, and takes the bias last.
FloatArray linear_head(const FloatArray& part, const float* weight, const float* bias) {
  FloatArray out = FloatArray::zeroed(OUTPUT);
  const float* s = part.data();
  for (std::size_t o = 0; o < PRED_LEN; o += LANES) {
    const __m256 b = _mm256_loadu_ps(bias + o);
    __m256 acc0 = _mm256_setzero_ps();
    __m256 acc1 = _mm256_setzero_ps();
    __m256 acc2 = _mm256_setzero_ps();
    __m256 acc3 = _mm256_setzero_ps();
    for (std::size_t t = 0; t < SEQ_LEN; ++t) {
      const __m256 w = _mm256_loadu_ps(weight + t * PRED_LEN + o);
      acc0 = Avx2::add(acc0, _mm256_mul_ps(_mm256_set1_ps(s[0 * SEQ_LEN + t]), w));
      acc1 = Avx2::add(acc1, _mm256_mul_ps(_mm256_set1_ps(s[1 * SEQ_LEN + t]), w));
      acc2 = Avx2::add(acc2, _mm256_mul_ps(_mm256_set1_ps(s[2 * SEQ_LEN + t]), w));
      acc3 = Avx2::add(acc3, _mm256_mul_ps(_mm256_set1_ps(s[3 * SEQ_LEN + t]), w));
    }
    _mm256_storeu_ps(out.data() + 0 * PRED_LEN + o, Avx2::add(acc0, b));
    _mm256_storeu_ps(out.data() + 1 * PRED_LEN + o, Avx2::add(acc1, b));
    _mm256_storeu_ps(out.data() + 2 * PRED_LEN + o, Avx2::add(acc2, b));
    _mm256_storeu_ps(out.data() + 3 * PRED_LEN + o, Avx2::add(acc3, b));
    for (std::size_t c = 4; c < CHANNELS; ++c) {
      __m256 acc = _mm256_setzero_ps();
      for (std::size_t t = 0; t < SEQ_LEN; ++t) {
        const __m256 w = _mm256_loadu_ps(weight + t * PRED_LEN + o);
        acc = Avx2::add(acc, _mm256_mul_ps(_mm256_set1_ps(s[c * SEQ_LEN + t]), w));
      }
      _mm256_storeu_ps(out.data() + c * PRED_LEN + o, Avx2::add(acc, b));
    }
  }
  return out;
}

FloatArray heads_sum(const FloatArray& seasonal_out, const FloatArray& trend_out) {
  FloatArray sum = FloatArray::uninitialized(OUTPUT);
  for (std::size_t i = 0; i < OUTPUT; i += LANES) {
    _mm256_storeu_ps(sum.data() + i,
                     Avx2::add(_mm256_loadu_ps(seasonal_out.data() + i), _mm256_loadu_ps(trend_out.data() + i)));
  }
  return sum;
}

}  // namespace

FloatArray forward_window(const Tables& tables, std::span<const float> x, SourceLocation where) {
  // The edge steps are read first, with their bounds checks, so a short
  // window fails before any arithmetic.
  const FloatArray first_step = one_step(x, 0, where);
  const FloatArray front_block = repeated_block(first_step);
  const FloatArray last_step = one_step(x, LAST_STEP_INDEX, where);
  const FloatArray back_block = repeated_block(last_step);
  const FloatArray padded_tm = padded_series(x, front_block, back_block, where);

  const FloatArray padded_cm = to_channel_major(padded_tm.data(), PADDED_LEN);
  const FloatArray trend_cm = moving_average(padded_cm);
  const FloatArray trend_tm = to_time_major<SEQ_LEN>(trend_cm);
  const FloatArray seasonal_tm = seasonal_part(x.data(), trend_tm);

  const FloatArray seasonal_in = to_channel_major(seasonal_tm.data(), SEQ_LEN);
  const FloatArray trend_in = to_channel_major(trend_tm.data(), SEQ_LEN);
  const FloatArray seasonal_out = linear_head(seasonal_in, tables.seasonal_weight, tables.seasonal_bias);
  const FloatArray trend_out = linear_head(trend_in, tables.trend_weight, tables.trend_bias);
  const FloatArray sum_cm = heads_sum(seasonal_out, trend_out);
  const FloatArray forecast_tm = to_time_major<PRED_LEN>(sum_cm);

  FloatArray result = FloatArray::uninitialized(OUTPUT);
  std::memcpy(result.data(), forecast_tm.data(), OUTPUT * sizeof(float));
  return result;
}

}  // namespace zarn::dlinear
