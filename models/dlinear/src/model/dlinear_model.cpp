#include "model/dlinear_model.hpp"

#include "base/fatal.hpp"
#include "core/shapes.hpp"
#include "model/predict_range.hpp"

namespace zarn::dlinear {

DLinearModel::DLinearModel(Dataset dataset, const BatchKernel& kernel, std::optional<WorkerPool> pool,
                           ScratchBlock caller_scratch) noexcept
    : dataset_(dataset),
      kernel_(kernel),
      tables_(batch_tables_of(dataset)),
      pool_(std::move(pool)),
      caller_scratch_(std::move(caller_scratch)) {}

void DLinearModel::predict(std::span<const float> x, std::span<float> y) const {
  if (!(x.size() % INPUT == 0 && y.size() == x.size() / INPUT * OUTPUT)) {
    fatal("assertion failed: x.len() % INPUT == 0 && y.len() == x.len() / INPUT * OUTPUT");
  }
  const std::size_t n = x.size() / INPUT;
  const BatchKernel& kernel = kernel_;
  const BatchTables& tables = tables_;
  const float* in = x.data();
  float* out = y.data();
  if (!pool_) {
    const std::lock_guard<std::mutex> one_caller_at_a_time(caller_scratch_user_);
    predict_range(kernel, tables, in, out, n, n, caller_scratch_.get());
    return;
  }
  // Also for an empty batch: a pooled model always goes through its pool.
  const WorkerPool& pool = *pool_;
  pool.run_inside([&] {
    pool.for_each_range(n, predict_grain(kernel), [&](std::size_t begin, std::size_t end) {
      predict_range(kernel, tables, in + begin * INPUT, out + begin * OUTPUT, end - begin, n, WorkerPool::scratch());
    });
  });
}

}  // namespace zarn::dlinear
