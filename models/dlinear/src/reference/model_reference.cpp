/*
 * Computes a forecast with plain scalar loops, one channel and one output step at a time.
 * forward_reference turns a channel's column of x into one or two input series in scratch, and
 * head_output multiplies each series with one weight row and adds the bias. Both x and out keep
 * the channels of a step adjacent, so step t of channel c sits at t * C + c. Scratch is
 * overwritten for each channel.
 */
#include "reference/model_reference.hpp"

#include <vector>

#include "reference/ordered_add.hpp"

namespace zarn::dlinear {
namespace {

// One output of head h over one channel's input series: +0.0, then each
// rounded product in increasing input step, then the bias.
float head_output(const ModelShape& shape, const HeadTensors& head, std::size_t h, const float* values, std::size_t o) {
  const std::size_t L = shape.seq_len;
  // Rows are grouped by head: with pred_len 3 and L 4, output 2 of head 1 starts at weight (1 * 3
  // + 2) * 4 = 20 and uses bias 5.
  const float* weight = head.weight + (h * shape.pred_len + o) * L;
  float acc = 0.0f;
  for (std::size_t t = 0; t < L; ++t) acc = add_ordered(acc, multiply_ordered(values[t], weight[t]));
  return add_ordered(acc, head.bias[h * shape.pred_len + o]);
}

// DLinear's decomposition of channel c: the series padded with (k - 1) / 2
// copies of its first and last step, each trend step the direct sum of its k
// padded terms from +0.0, oldest first, divided by k; seasonal = x - trend.
void decompose(const ModelShape& shape, const float* x, std::size_t c, float* padded, float* seasonal, float* trend) {
  const std::size_t L = shape.seq_len;
  const std::size_t C = shape.channels;
  const std::size_t k = shape.kernel_size;
  const std::size_t pad = (k - 1) / 2;
  for (std::size_t p = 0; p < L + k - 1; ++p) {
    // Testing p < pad first keeps the unsigned p - pad from wrapping. With L = 4 and k = 3, the
    // six entries read steps 0, 0, 1, 2, 3, 3.
    std::size_t t = p < pad ? 0 : p - pad;
    if (t > L - 1) t = L - 1;
    padded[p] = x[t * C + c];
  }
  for (std::size_t t = 0; t < L; ++t) {
    float sum = 0.0f;
    // Summed afresh per step, since a sliding sum would round differently.
    for (std::size_t j = 0; j < k; ++j) sum = add_ordered(sum, padded[t + j]);
    trend[t] = divide_ordered(sum, static_cast<float>(k));
    seasonal[t] = subtract_ordered(x[t * C + c], trend[t]);
  }
}

}  // namespace

std::size_t reference_scratch_floats(const ModelShape& shape) {
  const std::size_t L = shape.seq_len;
  // For L = 4 and k = 3, DLinear needs 6 + 8 = 14 floats.
  return shape.variant == Variant::DLinear ? (L + shape.kernel_size - 1) + 2 * L : L;
}

void forward_reference(const ModelShape& shape, const ModelTensors& tensors, const float* x, float* out,
                       float* scratch) {
  const std::size_t L = shape.seq_len;
  const std::size_t H = shape.pred_len;
  const std::size_t C = shape.channels;
  for (std::size_t c = 0; c < C; ++c) {
    const std::size_t h = shape.individual ? c : 0;
    float* values = scratch;
    switch (shape.variant) {
      case Variant::DLinear: {
        float* seasonal = scratch;
        float* trend = scratch + L;
        // The padded series goes last, at 2 * L, clear of the two series the heads read
        // afterwards.
        decompose(shape, x, c, scratch + 2 * L, seasonal, trend);
        for (std::size_t o = 0; o < H; ++o) {
          const float s = head_output(shape, tensors.head[0], h, seasonal, o);
          const float r = head_output(shape, tensors.head[1], h, trend, o);
          out[o * C + c] = add_ordered(s, r);
        }
        break;
      }
      case Variant::NLinear: {
        const float last = x[(L - 1) * C + c];
        for (std::size_t t = 0; t < L; ++t) values[t] = subtract_ordered(x[t * C + c], last);
        // The last value is added back after the bias, which fixes the rounding order.
        for (std::size_t o = 0; o < H; ++o)
          out[o * C + c] = add_ordered(head_output(shape, tensors.head[0], h, values, o), last);
        break;
      }
      case Variant::Linear: {
        for (std::size_t t = 0; t < L; ++t) values[t] = x[t * C + c];
        for (std::size_t o = 0; o < H; ++o) out[o * C + c] = head_output(shape, tensors.head[0], h, values, o);
        break;
      }
    }
  }
}

void forward_reference(const ModelShape& shape, const ModelTensors& tensors, const float* x, float* out) {
  std::vector<float> scratch(reference_scratch_floats(shape));
  forward_reference(shape, tensors, x, out, scratch.data());
}

}  // namespace zarn::dlinear
