/*
 * Builds a runnable model from a shape and its raw tensors, or returns the reason it cannot.
 * Checks run from cheap to costly: shape, tensor pointers, kernel, then working memory. Only after
 * these are the tensors packed and the threads started, and the model takes ownership of both. The
 * later size computations rely on the shape check having ruled out zero and overflowing sizes.
 */
#include "model/model_engine.hpp"

#include <unistd.h>

#include <limits>
#include <new>

#include "base/fatal.hpp"
#include "dispatch/kernel_choice.hpp"
#include "model/model_threads.hpp"
#include "model/shaped_model.hpp"

namespace zarn::dlinear {
namespace {

// a * b, or false when it does not fit.
bool multiply_fits(std::size_t a, std::size_t b, std::size_t& product) {
  return !__builtin_mul_overflow(a, b, &product);
}

// This machine's memory in bytes (0 when the system does not say).
std::size_t physical_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  std::size_t bytes = 0;
  // sysconf returns -1 on failure, which would become a huge size once cast to unsigned.
  if (pages <= 0 || page <= 0) return 0;
  return multiply_fits(static_cast<std::size_t>(pages), static_cast<std::size_t>(page), bytes) ? bytes : 0;
}

// Scratch of every thread beyond the machine's memory: a model whose
// moving average pads each row by a huge k would otherwise end the run in an
// allocation failure instead of a refusal.
std::string memory_refusal(std::size_t scratch_bytes, std::uint64_t threads) {
  const std::size_t memory = physical_memory();
  std::size_t total = 0;
  // Unknown memory refuses nothing.
  if (memory == 0) return {};
  // An overflowing product counts as too much. On a 16 GiB machine, 1 GiB a thread passes with 16
  // threads and is refused with 17.
  if (multiply_fits(scratch_bytes, threads, total) && total <= memory) return {};
  return "its working memory (" + std::to_string(scratch_bytes) + " bytes a thread, " + std::to_string(threads) +
         " threads) exceeds this machine's memory (" + std::to_string(memory) + " bytes)";
}

}  // namespace

std::string shape_refusal(const ModelShape& shape) {
  if (shape.variant != Variant::DLinear && shape.variant != Variant::NLinear && shape.variant != Variant::Linear) {
    return "unknown variant";
  }
  if (shape.seq_len == 0) return "input length 0";
  if (shape.pred_len == 0) return "horizon 0";
  if (shape.channels == 0) return "0 channels";
  // Only DLinear's kernel_size must be odd; the other variants are not held to this.
  if (shape.variant == Variant::DLinear && shape.kernel_size % 2 == 0) {
    return "even moving-average length " + std::to_string(shape.kernel_size);
  }
  // Every size the engine computes, in bytes, with room for its padding.
  constexpr std::size_t limit = std::numeric_limits<std::size_t>::max() / 64;
  // The limit leaves a factor of 64 below the largest size_t: 4 goes to the size of a float, the
  // remaining 16 to padding.
  std::size_t weights = 0, window = 0, forecast = 0, padded = 0;
  // The order matters: weights first holds heads times H, then is multiplied by L in place. The
  // limit comparisons come last, so they read products already known not to have wrapped.
  if (!multiply_fits(shape.head_count(), shape.pred_len, weights) || !multiply_fits(weights, shape.seq_len, weights) ||
      !multiply_fits(shape.seq_len, shape.channels, window) ||
      !multiply_fits(shape.pred_len, shape.channels, forecast) ||
      __builtin_add_overflow(shape.seq_len, shape.kernel_size, &padded) || weights > limit || window > limit ||
      forecast > limit || padded > limit) {
    return "sizes too large to address";
  }
  return {};
}

FactoryResult build_shaped_model(const ModelShape& shape, const ModelTensors& tensors, std::uint64_t threads,
                                 std::string_view kernel_name, std::string_view cpu_list, bool place_by_default) {
  if (threads == 0) return {};
  // The same string later receives the kernel's and the memory check's refusals.
  std::string refusal = shape_refusal(shape);
  if (!refusal.empty()) return FactoryResult{nullptr, "cannot run this model: " + refusal};
  for (std::size_t kind = 0; kind < shape.head_kinds(); ++kind) {
    if (tensors.head[kind].weight == nullptr || tensors.head[kind].bias == nullptr) {
      return FactoryResult{nullptr, "cannot run this model: a tensor is missing"};
    }
  }
  const BatchKernel* kernel = choose_kernel(kernel_name, refusal);
  if (kernel == nullptr) return FactoryResult{nullptr, refusal};
  const std::size_t scratch = ShapedModel::scratch_bytes(*kernel, shape, threads);
  refusal = memory_refusal(scratch, threads);
  if (!refusal.empty()) return FactoryResult{nullptr, "cannot run this model: " + refusal};
  // The column groups are packed for this kernel's lane count, so the packed tensors and the
  // kernel must stay together.
  PackedTensors packed = PackedTensors::pack(shape, tensors, kernel->pass->lanes());
  ModelThreads started = start_model_threads(threads, scratch, cpu_list, place_by_default);
  // Returning here frees the packed copy; the caller's tensors were only read.
  if (!started.failure.empty()) return FactoryResult{nullptr, std::move(started.failure)};
  auto* model = new (std::nothrow)
      ShapedModel(std::move(packed), *kernel, std::move(started.pool), std::move(started.caller_scratch));
  if (model == nullptr) fatal_allocation(sizeof(ShapedModel));
  return FactoryResult{std::unique_ptr<Predictor>(model), {}};
}

}  // namespace zarn::dlinear
