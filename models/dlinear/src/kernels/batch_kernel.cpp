/*
 * Keeps the ordered list of batched kernels and picks one from it. List order is preference order:
 * an empty request takes the first entry whose instruction set is usable here, while a named
 * request must match a name exactly and also be runnable. A request that fails yields null and an
 * error listing the kernels that do run.
 */
#include "kernels/batch_kernel.hpp"

#include "kernels/kernel_entries.hpp"

namespace zarn::dlinear {
namespace {

constexpr const BatchKernel* KERNELS[] = {&batch::avx512::KERNEL, &batch::avx2::KERNEL, &batch::sse2::KERNEL,
                                          &PORTABLE_KERNEL};

std::string offered() {
  std::string list;
  for (const BatchKernel* kernel : KERNELS) {
    if (!runs_here(*kernel)) continue;
    if (!list.empty()) list += ", ";
    list += kernel->name;
  }
  return list;
}

}  // namespace

std::span<const BatchKernel* const> batch_kernels() { return KERNELS; }

bool runs_here(const BatchKernel& kernel) { return isa_usable(kernel.isa); }

const BatchKernel* find_kernel(std::string_view name) {
  for (const BatchKernel* kernel : KERNELS) {
    if (kernel->name == name) return kernel;
  }
  return nullptr;
}

const BatchKernel* choose_kernel(std::string_view requested, std::string& error) {
  if (requested.empty()) {
    // The portable kernel, last in the list, runs everywhere.
    for (const BatchKernel* kernel : KERNELS) {
      if (runs_here(*kernel)) return kernel;
    }
  }
  const BatchKernel* kernel = find_kernel(requested);
  // A null kernel means an unknown name and a non-null one means an unusable instruction set,
  // which decides the wording of the error below.
  if (kernel != nullptr && runs_here(*kernel)) return kernel;
  error =
      "ZARN_KERNEL=" + std::string(requested) +
      (kernel == nullptr ? ": unknown kernel (this processor offers " : ": this processor cannot run it (it offers ") +
      offered() + ")";
  return nullptr;
}

}  // namespace zarn::dlinear
