#pragma once
// The model object behind build_shaped_model: its shape, its own copy of
// the tensors, the kernel and the threads it runs on.

#include <mutex>
#include <optional>
#include <span>

#include "buffers/float_array.hpp"
#include "buffers/kernel_scratch.hpp"
#include "cli/src/lib/model_spec.hpp"
#include "core/model_shape.hpp"
#include "dispatch/kernel_choice.hpp"
#include "pool/worker_pool.hpp"

namespace zarn::dlinear {

// Tensors that own their storage, in training's layout.
struct OwnedTensors {
  FloatArray weight[2];
  FloatArray bias[2];
  ModelTensors view() const;
  static OwnedTensors copy_of(const ModelShape& shape, const ModelTensors& tensors);
};

class ShapedModel final : public Predictor {
 public:
  ShapedModel(const ModelShape& shape, OwnedTensors tensors, const BatchKernel& kernel,
              std::optional<pool::WorkerPool> pool, ScratchBlock caller_scratch) noexcept;

  // x: n windows of L x C floats; y: exactly n * H * C. Anything else is a
  // fatal error, raised before y is touched. Calls from several threads run
  // one after another.
  void predict(std::span<const float> x, std::span<float> y) const override;

  const ModelShape& shape() const noexcept { return shape_; }
  const BatchKernel& kernel() const noexcept { return kernel_; }

  // Scratch bytes one thread's call works in.
  static std::size_t scratch_bytes(const ModelShape& shape, const BatchKernel& kernel);

 private:
  void predict_range(const float* x, float* y, std::size_t count, void* scratch) const;

  const ModelShape shape_;
  const OwnedTensors tensors_;
  const BatchKernel& kernel_;
  const std::optional<pool::WorkerPool> pool_;
  const ScratchBlock caller_scratch_;
  mutable std::mutex caller_scratch_user_;
};

}  // namespace zarn::dlinear
