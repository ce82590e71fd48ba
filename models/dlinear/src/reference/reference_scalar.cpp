/*
 * Splits each channel into a moving-average trend and the remainder, runs each series through its
 * own weights, and adds the two results. Each stage fills the scratch that the next one reads, so
 * their order is fixed.
 */
#include "reference/reference_scalar.hpp"

#include "reference/ordered_add.hpp"

namespace zarn::dlinear {
namespace {

// One head for one channel: sum over t in increasing order of v[t] * W[t][o],
// each product rounded before it is added, then the bias added last.
float head_output(const float* values, const float* weight, const float* bias, std::size_t o) {
  // Starting from +0.0 turns a sum of nothing but negative zeros into +0.0.
  float acc = 0.0f;
  for (std::size_t t = 0; t < SEQ_LEN; ++t) {
    float product = multiply_ordered(values[t], weight[t * PRED_LEN + o]);
    acc = add_ordered(acc, product);
  }
  return add_ordered(acc, bias[o]);
}

}  // namespace

void forward_reference_scalar(const Tables& tables, const float* x, float* out, ReferenceScratch& scratch) {
  auto& padded = scratch.padded;
  for (std::size_t c = 0; c < CHANNELS; ++c) {
    for (std::size_t p = 0; p < PADDED_LEN; ++p) {
      // Testing p first keeps the unsigned subtraction from wrapping; both ends repeat the edge
      // step.
      std::size_t t = p < EDGE_PAD ? 0 : p - EDGE_PAD;
      if (t > SEQ_LEN - 1) t = SEQ_LEN - 1;
      padded[c][p] = x[t * CHANNELS + c];
    }
  }
  auto& seasonal = scratch.seasonal;
  auto& trend = scratch.trend;
  for (std::size_t c = 0; c < CHANNELS; ++c) {
    for (std::size_t t = 0; t < SEQ_LEN; ++t) {
      float sum = 0.0f;
      // Summed afresh for each t, since sliding the previous sum along would round differently.
      for (std::size_t k = 0; k < KERNEL_SIZE; ++k) sum = add_ordered(sum, padded[c][t + k]);
      trend[c][t] = divide_ordered(sum, static_cast<float>(KERNEL_SIZE));
      seasonal[c][t] = subtract_ordered(x[t * CHANNELS + c], trend[c][t]);
    }
  }
  for (std::size_t c = 0; c < CHANNELS; ++c) {
    for (std::size_t o = 0; o < PRED_LEN; ++o) {
      // Every channel shares the same weights and biases.
      float s = head_output(seasonal[c], tables.seasonal_weight, tables.seasonal_bias, o);
      float r = head_output(trend[c], tables.trend_weight, tables.trend_bias, o);
      out[o * CHANNELS + c] = add_ordered(s, r);
    }
  }
}

void forward_reference_scalar(const Tables& tables, const float* x, float* out) {
  // Left uninitialised because the pass writes each element before reading it.
  ReferenceScratch scratch;
  forward_reference_scalar(tables, x, out, scratch);
}

}  // namespace zarn::dlinear
