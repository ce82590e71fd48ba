/*
 * Runs batches of windows through one kernel, on the caller's thread or on a pool. The
 * constructors fix the tables and the channel cut once, and predict then picks one of three paths:
 * the caller alone, a small batch cut by channels, or ranges of whole windows. Scratch is reused
 * between calls, so its size has to cover both the cut and the uncut pass.
 */
#include "model/shaped_model.hpp"

#include <algorithm>

#include "base/fatal.hpp"
#include "model/predict_range.hpp"

namespace zarn::dlinear {

// The tables are read from packed_ because the argument has been moved from; the cut needs tables_
// and pool_ set before it.
ShapedModel::ShapedModel(PackedTensors tensors, const BatchKernel& kernel, std::optional<pool::WorkerPool> pool,
                         ScratchBlock caller_scratch) noexcept
    : packed_(std::move(tensors)),
      tables_(packed_->tables()),
      kernel_(kernel),
      pool_(std::move(pool)),
      caller_scratch_(std::move(caller_scratch)),
      slices_(plan_batch_slices(kernel, tables_.shape, pool_ ? pool_->thread_count() : 1)) {}

// The tensors behind these tables are not owned here and must outlive the model.
ShapedModel::ShapedModel(const ShapedTables& tables, const BatchKernel& kernel, std::optional<pool::WorkerPool> pool,
                         ScratchBlock caller_scratch) noexcept
    : tables_(tables),
      kernel_(kernel),
      pool_(std::move(pool)),
      caller_scratch_(std::move(caller_scratch)),
      slices_(plan_batch_slices(kernel, tables_.shape, pool_ ? pool_->thread_count() : 1)) {}

std::size_t ShapedModel::scratch_bytes(const BatchKernel& kernel, const ModelShape& shape, std::size_t threads) {
  const std::size_t workers = std::min(threads, pool::WorkerPool::MAX_THREADS);
  // A thread's one block serves either pass, so the larger need decides.
  return std::max(kernel.pass->shaped_scratch_bytes(shape),
                  slice_scratch_bytes(shape, plan_batch_slices(kernel, shape, workers)));
}

void ShapedModel::predict(std::span<const float> x, std::span<float> y) const {
  const ModelShape& shape = tables_.shape;
  const std::size_t input = shape.seq_len * shape.channels;
  const std::size_t output = shape.pred_len * shape.channels;
  // With L 336, H 96 and C 7, a window is 2352 floats and a forecast 672, so 4704 inputs need
  // exactly 1344 outputs.
  if (!(x.size() % input == 0 && y.size() % output == 0 && y.size() / output == x.size() / input)) {
    fatal("assertion failed: x.len() % INPUT == 0 && y.len() == x.len() / INPUT * OUTPUT");
  }
  const std::size_t n = x.size() / input;
  const BatchKernel& kernel = kernel_;
  const ShapedTables& tables = tables_;
  const float* in = x.data();
  float* out = y.data();
  if (!pool_) {
    // Without a pool there is a single scratch block, which concurrent callers would overwrite.
    const std::lock_guard<std::mutex> one_caller_at_a_time(caller_scratch_user_);
    predict_range(kernel, tables, in, out, n, n, caller_scratch_.get());
    return;
  }
  // Also for an empty batch: a pooled model always goes through its pool.
  const pool::WorkerPool& pool = *pool_;
  if (cuts_batch(slices_, n, pool.thread_count())) {
    const BatchSlices& slices = slices_;
    pool.run_inside([&] {
      pool.for_each_range(n * slices.count, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
          // Tasks are numbered window by window: with 4 slices, task 6 is slice 2 of window 1.
          const std::size_t w = i / slices.count;
          predict_slice(kernel, tables, slices, in + w * input, out + w * output, i % slices.count,
                        pool::WorkerPool::scratch());
        }
      });
    });
    return;
  }
  pool.run_inside([&] {
    pool.for_each_range(n, predict_grain(kernel, shape), [&](std::size_t begin, std::size_t end) {
      // The full n goes along with the range's own count, since the prefetch choice depends on the
      // whole batch.
      predict_range(kernel, tables, in + begin * input, out + begin * output, end - begin, n,
                    pool::WorkerPool::scratch());
    });
  });
}

}  // namespace zarn::dlinear
