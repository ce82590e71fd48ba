#pragma once
// The model object behind build_shaped_model: its shape, its tensors packed
// for its kernel, the kernel and the threads it runs on.

#include <mutex>
#include <optional>
#include <span>

#include "buffers/kernel_scratch.hpp"
#include "cli/src/lib/model_spec.hpp"
#include "core/model_shape.hpp"
#include "dispatch/kernel_choice.hpp"
#include "model/packed_tensors.hpp"
#include "pool/worker_pool.hpp"

namespace zarn::dlinear {

class ShapedModel final : public Predictor {
 public:
  ShapedModel(const ModelShape& shape, PackedTensors tensors, const BatchKernel& kernel,
              std::optional<pool::WorkerPool> pool, ScratchBlock caller_scratch) noexcept;

  // x: n windows of L x C floats; y: exactly n * H * C. Anything else is a
  // fatal error, raised before y is touched. Calls from several threads run
  // one after another.
  void predict(std::span<const float> x, std::span<float> y) const override;

  const ModelShape& shape() const noexcept { return shape_; }
  const BatchKernel& kernel() const noexcept { return kernel_; }

  // Windows per grain that predict asks the pool for: about half a chunk's rows.
  static std::size_t grain(const ModelShape& shape, const BatchKernel& kernel);

 private:
  void predict_range(const float* x, float* y, std::size_t count, std::size_t batch_windows, void* scratch) const;

  const ModelShape shape_;
  const PackedTensors tensors_;
  const BatchKernel& kernel_;
  const std::optional<pool::WorkerPool> pool_;
  const ScratchBlock caller_scratch_;
  mutable std::mutex caller_scratch_user_;
};

}  // namespace zarn::dlinear
