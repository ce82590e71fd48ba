/*
 * Finds a built-in dataset by name and builds its model. The factory reads the environment and
 * passes its values to the builder, which resolves the name, picks a kernel, starts the threads
 * and hands pool and scratch to the new model. Each step can end the build with an empty model
 * pointer.
 */
#include "model/registry.hpp"

#include <cstdlib>
#include <new>
#include <string>

#include "base/fatal.hpp"
#include "dispatch/kernel_choice.hpp"
#include "model/dlinear_model.hpp"
#include "model/model_threads.hpp"
#include "model/predict_range.hpp"

namespace zarn::dlinear {
namespace {

FactoryResult make_model(Dataset dataset, const BatchKernel& kernel, std::optional<WorkerPool> pool,
                         ScratchBlock caller_scratch) {
  auto* model = new (std::nothrow) DLinearModel(dataset, kernel, std::move(pool), std::move(caller_scratch));
  if (model == nullptr) fatal_allocation(sizeof(DLinearModel));
  return FactoryResult{std::unique_ptr<Predictor>(model), {}};
}

}  // namespace

std::optional<Dataset> find_dataset(std::string_view name) {
  // Setting the 0x20 bit maps 'E' (0x45) to 'e' (0x65). Working on unsigned bytes keeps those
  // above 0x7F from comparing as negative.
  auto fold = [](unsigned char b) { return (b >= 'A' && b <= 'Z') ? static_cast<unsigned char>(b + 0x20) : b; };
  for (std::size_t i = 0; i < DATASETS.size(); ++i) {
    std::string_view entry = DATASETS[i];
    // Equal lengths also keep name[k] in bounds below.
    if (entry.size() != name.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < entry.size() && same; ++k) {
      same = fold(static_cast<unsigned char>(entry[k])) == fold(static_cast<unsigned char>(name[k]));
    }
    // The index is the enum value because both come from the same macro list, so "etth1" gives 0.
    if (same) return static_cast<Dataset>(i);
  }
  return std::nullopt;
}

FactoryResult factory(std::string_view name, std::uint64_t threads) {
  const char* kernel_name = std::getenv("ZARN_KERNEL");
  const char* cpu_list = std::getenv("ZARN_CPUS");
  // getenv returns null for an unset variable, and a string_view must not be built from null.
  return build_model(name, threads, kernel_name != nullptr ? kernel_name : "", cpu_list != nullptr ? cpu_list : "",
                     true);
}

FactoryResult build_model(std::string_view name, std::uint64_t threads, std::string_view kernel_name,
                          std::string_view cpu_list, bool place_by_default) {
  const std::optional<Dataset> dataset = find_dataset(name);
  // An unknown name and 0 threads both give an empty failure text, unlike the refusals below.
  if (!dataset || threads == 0) return {};
  std::string refusal;
  const BatchKernel* kernel = choose_kernel(kernel_name, refusal);
  if (kernel == nullptr) return FactoryResult{nullptr, refusal};
  ModelThreads started =
      start_model_threads(threads, kernel->pass->shaped_scratch_bytes(BUILT_IN_SHAPE), cpu_list, place_by_default);
  if (!started.failure.empty()) return FactoryResult{nullptr, std::move(started.failure)};
  return make_model(*dataset, *kernel, std::move(started.pool), std::move(started.caller_scratch));
}

}  // namespace zarn::dlinear
