#include "kernels/batch_kernel.hpp"

#include "kernels/kernel_entries.hpp"

namespace zarn::dlinear {
namespace {

constexpr const BatchKernel* KERNELS[] = {&AVX512_KERNEL, &AVX2_KERNEL, &PORTABLE_KERNEL};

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

const BatchKernel* choose_kernel(std::string_view requested, std::string& error) {
  for (const BatchKernel* kernel : KERNELS) {
    if (requested.empty() ? runs_here(*kernel) : kernel->name == requested) {
      if (runs_here(*kernel)) return kernel;
      error = "ZARN_KERNEL=" + std::string(requested) + ": this processor cannot run it (it offers " + offered() + ")";
      return nullptr;
    }
  }
  error = "ZARN_KERNEL=" + std::string(requested) + ": unknown kernel (this processor offers " + offered() + ")";
  return nullptr;
}

}  // namespace zarn::dlinear
