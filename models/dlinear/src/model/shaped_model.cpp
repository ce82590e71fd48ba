#include "model/shaped_model.hpp"

#include <cstring>

#include "base/fatal.hpp"
#include "reference/model_reference.hpp"

namespace zarn::dlinear {

ModelTensors OwnedTensors::view() const {
  ModelTensors tensors;
  for (std::size_t kind = 0; kind < 2; ++kind) tensors.head[kind] = {weight[kind].data(), bias[kind].data()};
  return tensors;
}

OwnedTensors OwnedTensors::copy_of(const ModelShape& shape, const ModelTensors& tensors) {
  OwnedTensors owned;
  const std::size_t biases = shape.head_count() * shape.pred_len;
  const std::size_t weights = biases * shape.seq_len;
  for (std::size_t kind = 0; kind < shape.head_kinds(); ++kind) {
    owned.weight[kind] = FloatArray::uninitialized(weights);
    owned.bias[kind] = FloatArray::uninitialized(biases);
    std::memcpy(owned.weight[kind].data(), tensors.head[kind].weight, weights * sizeof(float));
    std::memcpy(owned.bias[kind].data(), tensors.head[kind].bias, biases * sizeof(float));
  }
  return owned;
}

ShapedModel::ShapedModel(const ModelShape& shape, OwnedTensors tensors, const BatchKernel& kernel,
                         std::optional<pool::WorkerPool> pool, ScratchBlock caller_scratch) noexcept
    : shape_(shape),
      tensors_(std::move(tensors)),
      kernel_(kernel),
      pool_(std::move(pool)),
      caller_scratch_(std::move(caller_scratch)) {}

std::size_t ShapedModel::scratch_bytes(const ModelShape& shape, const BatchKernel&) {
  return reference_scratch_floats(shape) * sizeof(float);
}

// For now every kernel runs the reference once per window.
void ShapedModel::predict_range(const float* x, float* y, std::size_t count, void* scratch) const {
  const ModelTensors tensors = tensors_.view();
  const std::size_t input = shape_.seq_len * shape_.channels;
  const std::size_t output = shape_.pred_len * shape_.channels;
  for (std::size_t w = 0; w < count; ++w) {
    forward_reference(shape_, tensors, x + w * input, y + w * output, static_cast<float*>(scratch));
  }
}

void ShapedModel::predict(std::span<const float> x, std::span<float> y) const {
  const std::size_t input = shape_.seq_len * shape_.channels;
  const std::size_t output = shape_.pred_len * shape_.channels;
  if (!(x.size() % input == 0 && y.size() / output == x.size() / input && y.size() % output == 0)) {
    fatal("assertion failed: x.len() % (L * C) == 0 && y.len() == x.len() / (L * C) * (H * C)");
  }
  const std::size_t n = x.size() / input;
  const float* in = x.data();
  float* out = y.data();
  if (!pool_) {
    const std::lock_guard<std::mutex> one_caller_at_a_time(caller_scratch_user_);
    predict_range(in, out, n, caller_scratch_.get());
    return;
  }
  const pool::WorkerPool& pool = *pool_;
  pool.run_inside([&] {
    pool.for_each_range(n, 1, [&](std::size_t begin, std::size_t end) {
      predict_range(in + begin * input, out + begin * output, end - begin, pool::WorkerPool::scratch());
    });
  });
}

}  // namespace zarn::dlinear
