#include "model/shaped_model.hpp"

#include "base/fatal.hpp"
#include "batch/batch_layout.hpp"
#include "core/shapes.hpp"

namespace zarn::dlinear {

ShapedModel::ShapedModel(const ModelShape& shape, PackedTensors tensors, const BatchKernel& kernel,
                         std::optional<pool::WorkerPool> pool, ScratchBlock caller_scratch) noexcept
    : shape_(shape),
      tensors_(std::move(tensors)),
      kernel_(kernel),
      pool_(std::move(pool)),
      caller_scratch_(std::move(caller_scratch)) {}

std::size_t ShapedModel::grain(const ModelShape& shape, const BatchKernel& kernel) {
  const std::size_t chunk_rows = kernel.pass->chunk_windows * CHANNELS;
  const std::size_t rows_per_window = shape.individual ? 1 : shape.channels;
  const std::size_t windows = chunk_rows / 2 / rows_per_window;
  return windows > 1 ? windows : 1;
}

void ShapedModel::predict_range(const float* x, float* y, std::size_t count, std::size_t batch_windows,
                                void* scratch) const {
  kernel_.pass->forward_shaped(tensors_.tables(), x, y, count, batch_windows >= batch::PREFETCH_MIN_WINDOWS, scratch);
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
    predict_range(in, out, n, n, caller_scratch_.get());
    return;
  }
  const pool::WorkerPool& pool = *pool_;
  pool.run_inside([&] {
    pool.for_each_range(n, grain(shape_, kernel_), [&](std::size_t begin, std::size_t end) {
      predict_range(in + begin * input, out + begin * output, end - begin, n, pool::WorkerPool::scratch());
    });
  });
}

}  // namespace zarn::dlinear
