#pragma once
// The model object behind the DLinear Predictor: a built-in dataset's model
// as an instance of the engine, over its compiled tables.

#include <optional>

#include "buffers/kernel_scratch.hpp"
#include "dispatch/kernel_choice.hpp"
#include "model/registry.hpp"
#include "model/shaped_model.hpp"
#include "pool/worker_pool.hpp"

namespace zarn::dlinear {

using pool::WorkerPool;

class DLinearModel final : public ShapedModel {
 public:
  DLinearModel(Dataset dataset, const BatchKernel& kernel, std::optional<WorkerPool> pool,
               ScratchBlock caller_scratch) noexcept;

  Dataset dataset() const noexcept { return dataset_; }

 private:
  const Dataset dataset_;
};

}  // namespace zarn::dlinear
