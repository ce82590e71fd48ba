#pragma once
// The model object of the engine: a shape's tables (packed from a model's
// tensors, or a built-in model's compiled ones), the kernel that runs them,
// and the worker pool to run it on when there is one.

#include <mutex>
#include <optional>
#include <span>

#include "buffers/kernel_scratch.hpp"
#include "cli/src/lib/model_spec.hpp"
#include "core/model_shape.hpp"
#include "dispatch/kernel_choice.hpp"
#include "model/batch_slices.hpp"
#include "model/packed_tensors.hpp"
#include "pool/worker_pool.hpp"

namespace zarn::dlinear {

class ShapedModel : public Predictor {
 public:
  // Without a pool, predict runs on the calling thread in `caller_scratch`
  // (the kernel's shaped_scratch_bytes); with a pool, on the workers' own
  // (scratch_bytes below).
  ShapedModel(PackedTensors tensors, const BatchKernel& kernel, std::optional<pool::WorkerPool> pool,
              ScratchBlock caller_scratch) noexcept;
  // The same over tables that outlive the model (the built-in ones).
  ShapedModel(const ShapedTables& tables, const BatchKernel& kernel, std::optional<pool::WorkerPool> pool,
              ScratchBlock caller_scratch) noexcept;

  // x: n windows of L x C floats; y: exactly n x H x C. Anything else is a
  // fatal error, raised before y is touched. Any number of threads may call
  // it at once, on every thread count: the calls run one after another, in
  // no promised order (with a pool, through its job hand-over).
  void predict(std::span<const float> x, std::span<float> y) const override;

  const ModelShape& shape() const noexcept { return tables_.shape; }
  const BatchKernel& kernel() const noexcept { return kernel_; }
  const pool::WorkerPool* pool() const noexcept { return pool_ ? &*pool_ : nullptr; }

  // What each worker of a pool of `threads` needs: a whole-window pass, or
  // a slice's (batch_slices.hpp).
  static std::size_t scratch_bytes(const BatchKernel& kernel, const ModelShape& shape, std::size_t threads);

 private:
  const std::optional<PackedTensors> packed_;
  const ShapedTables& tables_;
  const BatchKernel& kernel_;
  const std::optional<pool::WorkerPool> pool_;
  const ScratchBlock caller_scratch_;
  const BatchSlices slices_;
  // Callers of a model without a pool share caller_scratch_.
  mutable std::mutex caller_scratch_user_;
};

}  // namespace zarn::dlinear
