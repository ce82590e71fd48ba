#include "model/registry.hpp"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/fatal.hpp"
#include "dispatch/kernel_choice.hpp"
#include "model/cpu_pinning.hpp"
#include "model/dlinear_model.hpp"
#include "pool/cpu_affinity.hpp"
#include "pool/worker_pool.hpp"

namespace zarn::dlinear {
namespace {

// strerror_r comes in two flavours; accept whichever the C library declares.
[[maybe_unused]] const char* error_text(int result, const char* buffer) {
  return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* error_text(const char* result, const char*) { return result; }

std::string os_error(int error) {
  char buffer[256] = "";
  const char* description = error_text(strerror_r(error, buffer, sizeof buffer), buffer);
  return description + std::string(" (os error ") + std::to_string(error) + ")";
}

std::string thread_start_failure(std::size_t threads, int error) {
  return "cannot start " + std::to_string(threads) + " worker threads: " + os_error(error);
}

// The thread that builds the model is the one that calls predict.
std::string pin_caller(const std::vector<std::size_t>& cpus, std::string_view list) {
  if (cpus.empty()) return {};
  const int error = pool::pin_calling_thread(cpus.front());
  if (error == 0) return {};
  const std::string named = list.empty() ? "placing the pool on its CPUs" : "ZARN_CPUS=" + std::string(list);
  return named + ": cannot pin to CPU " + std::to_string(cpus.front()) + ": " + os_error(error);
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
  const char* cpu_list = std::getenv("ZARN_CPUS");
  return build_model(name, threads, kernel_name != nullptr ? kernel_name : "", cpu_list != nullptr ? cpu_list : "",
                     true);
}

FactoryResult build_model(std::string_view name, std::uint64_t threads, std::string_view kernel_name,
                          std::string_view cpu_list, bool place_by_default) {
  const std::optional<Dataset> dataset = find_dataset(name);
  if (!dataset || threads == 0) return {};
  std::string refusal;
  const BatchKernel* kernel = choose_kernel(kernel_name, refusal);
  if (kernel == nullptr) return FactoryResult{nullptr, refusal};
  Pinning pinning = pinning_of(cpu_list);
  if (!pinning.refusal.empty()) return FactoryResult{nullptr, pinning.refusal};
  if (cpu_list.empty() && place_by_default) pinning.cpus = default_cpus(threads);
  if (threads == 1) {
    refusal = pin_caller(pinning.cpus, cpu_list);
    if (!refusal.empty()) return FactoryResult{nullptr, refusal};
    return make_model(*dataset, *kernel, std::nullopt, ScratchBlock::allocate(kernel->pass->scratch_bytes));
  }

  const std::size_t count = threads > WorkerPool::MAX_THREADS ? WorkerPool::MAX_THREADS : threads;
  int error = 0;
  std::optional<WorkerPool> pool = WorkerPool::start(count, error, kernel->pass->scratch_bytes, pinning.cpus);
  if (!pool) return FactoryResult{nullptr, thread_start_failure(count, error)};
  refusal = pin_caller(pinning.cpus, cpu_list);
  if (!refusal.empty()) return FactoryResult{nullptr, refusal};
  return make_model(*dataset, *kernel, std::move(pool), ScratchBlock());
}

}  // namespace zarn::dlinear
