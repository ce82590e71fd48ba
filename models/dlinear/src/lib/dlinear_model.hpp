#pragma once
// The model object behind the DLinear Predictor: which dataset's forward pass
// to run, and the worker pool to run it on when there is one.

#include <optional>
#include <span>

#include "lib/registry.hpp"
#include "lib/worker_pool.hpp"
#include "model_spec.hpp"

namespace zarn::dlinear {

class DLinearModel final : public Predictor {
 public:
  DLinearModel(Dataset dataset, std::optional<WorkerPool> pool) noexcept
      : dataset_(dataset), pool_(std::move(pool)) {}

  // x: n windows of INPUT floats; y: exactly n * OUTPUT floats. Anything else
  // is a fatal error, raised before y is touched.
  void predict(std::span<const float> x, std::span<float> y) const override;

  Dataset dataset() const noexcept { return dataset_; }
  const WorkerPool* pool() const noexcept { return pool_ ? &*pool_ : nullptr; }

 private:
  const Dataset dataset_;
  const std::optional<WorkerPool> pool_;
};

}  // namespace zarn::dlinear
