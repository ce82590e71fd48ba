#pragma once
// The model object behind the DLinear Predictor: which dataset's tables to
// run, the kernel that runs them, and the worker pool to run it on when there
// is one.

#include <mutex>
#include <optional>
#include <span>

#include "buffers/kernel_scratch.hpp"
#include "cli/src/lib/model_spec.hpp"
#include "dispatch/kernel_choice.hpp"
#include "model/registry.hpp"
#include "pool/worker_pool.hpp"

namespace zarn::dlinear {

using pool::WorkerPool;

class DLinearModel final : public Predictor {
 public:
  // Without a pool, predict runs on the calling thread in `caller_scratch`
  // (the kernel's scratch_bytes); with a pool, on the workers' own scratch.
  DLinearModel(Dataset dataset, const BatchKernel& kernel, std::optional<WorkerPool> pool,
               ScratchBlock caller_scratch) noexcept;

  // x: n windows of INPUT floats; y: exactly n * OUTPUT floats. Anything else
  // is a fatal error, raised before y is touched. Any number of threads may
  // call it at once, on every thread count: the calls run one after another,
  // in no promised order (with a pool, through its job hand-over).
  void predict(std::span<const float> x, std::span<float> y) const override;

  Dataset dataset() const noexcept { return dataset_; }
  const BatchKernel& kernel() const noexcept { return kernel_; }
  const WorkerPool* pool() const noexcept { return pool_ ? &*pool_ : nullptr; }

 private:
  const Dataset dataset_;
  const BatchKernel& kernel_;
  const BatchTables& tables_;
  const std::optional<WorkerPool> pool_;
  const ScratchBlock caller_scratch_;
  // Callers of a model without a pool share caller_scratch_.
  mutable std::mutex caller_scratch_user_;
};

}  // namespace zarn::dlinear
