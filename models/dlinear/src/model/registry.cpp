#include "model/registry.hpp"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/fatal.hpp"
#include "dispatch/kernel_choice.hpp"
#include "model/dlinear_model.hpp"
#include "pool/worker_pool.hpp"

namespace zarn::dlinear {
namespace {

// strerror_r comes in two flavours; accept whichever the C library declares.
[[maybe_unused]] const char* error_text(int result, const char* buffer) {
  return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* error_text(const char* result, const char*) { return result; }

std::string thread_start_failure(std::size_t threads, int error) {
  char buffer[256] = "";
  const char* description = error_text(strerror_r(error, buffer, sizeof buffer), buffer);
  return "cannot start " + std::to_string(threads) + " worker threads: " + description + " (os error " +
         std::to_string(error) + ")";
}

FactoryResult make_model(Dataset dataset, const BatchKernel& kernel, std::optional<WorkerPool> pool,
                         ScratchBlock caller_scratch) {
  auto* model = new (std::nothrow) DLinearModel(dataset, kernel, std::move(pool), std::move(caller_scratch));
  if (model == nullptr) fatal_allocation(sizeof(DLinearModel));
  return FactoryResult{std::unique_ptr<Predictor>(model), {}};
}

}  // namespace

std::optional<Dataset> find_dataset(std::string_view name) {
  auto fold = [](unsigned char b) { return (b >= 'A' && b <= 'Z') ? static_cast<unsigned char>(b + 0x20) : b; };
  for (std::size_t i = 0; i < DATASETS.size(); ++i) {
    std::string_view entry = DATASETS[i];
    if (entry.size() != name.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < entry.size() && same; ++k) {
      same = fold(static_cast<unsigned char>(entry[k])) == fold(static_cast<unsigned char>(name[k]));
    }
    if (same) return static_cast<Dataset>(i);
  }
  return std::nullopt;
}

FactoryResult factory(std::string_view name, std::uint64_t threads) {
  const char* kernel_name = std::getenv("ZARN_KERNEL");
  return build_model(name, threads, kernel_name != nullptr ? kernel_name : "");
}

FactoryResult build_model(std::string_view name, std::uint64_t threads, std::string_view kernel_name) {
  const std::optional<Dataset> dataset = find_dataset(name);
  if (!dataset || threads == 0) return {};
  std::string refusal;
  const BatchKernel* kernel = choose_kernel(kernel_name, refusal);
  if (kernel == nullptr) return FactoryResult{nullptr, refusal};
  if (threads == 1)
    return make_model(*dataset, *kernel, std::nullopt, ScratchBlock::allocate(kernel->pass->scratch_bytes));

  const std::size_t count = threads > WorkerPool::MAX_THREADS ? WorkerPool::MAX_THREADS : threads;
  int error = 0;
  std::optional<WorkerPool> pool = WorkerPool::start(count, error, kernel->pass->scratch_bytes);
  if (!pool) return FactoryResult{nullptr, thread_start_failure(count, error)};
  return make_model(*dataset, *kernel, std::move(pool), ScratchBlock());
}

}  // namespace zarn::dlinear
