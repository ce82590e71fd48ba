#include "dispatch/kernel_choice.hpp"

#include "batch/batch_kernel.hpp"

namespace zarn::dlinear {
namespace {

// The kernels of this architecture, widest first; the portable one, last,
// runs everywhere.
#if defined(__x86_64__)
constexpr const BatchKernel* KERNELS[] = {
    &batch::avx512::KERNEL,     &batch::avx2::KERNEL, &batch::avx2::CHUNK_KERNEL,
    &batch::sse2::CHUNK_KERNEL, &batch::sse2::KERNEL, &PORTABLE_KERNEL,
};
#elif defined(__aarch64__)
constexpr const BatchKernel* KERNELS[] = {&batch::neon::KERNEL, &PORTABLE_KERNEL};
#else
constexpr const BatchKernel* KERNELS[] = {&PORTABLE_KERNEL};
#endif

// Where a kernel later in the list beats the first one that runs, as
// bench/kernels measured it: on Zen and Zen+ the whole-chunk tiles at 256
// bits (0.69-0.71 of the 256-bit limit probe against 0.64-0.65 for pair
// tiles, AMD EPYC 7001-series, 1 thread, 64 to 4,096 windows).
struct Preference {
  const BatchKernel* kernel;
  bool (*applies)();
};
#if defined(__x86_64__)
constexpr Preference PREFERENCES[] = {{&batch::avx2::CHUNK_KERNEL, splits_256_bit_operations}};
#else
constexpr Preference PREFERENCES[] = {{&PORTABLE_KERNEL, [] { return false; }}};
#endif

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
    for (const Preference& preference : PREFERENCES) {
      if (preference.applies() && runs_here(*preference.kernel)) return preference.kernel;
    }
    // The widest that runs; the portable kernel, last in the list, runs everywhere.
    for (const BatchKernel* kernel : KERNELS) {
      if (runs_here(*kernel)) return kernel;
    }
  }
  const BatchKernel* kernel = find_kernel(requested);
  if (kernel != nullptr && runs_here(*kernel)) return kernel;
  error =
      "ZARN_KERNEL=" + std::string(requested) +
      (kernel == nullptr ? ": unknown kernel (this processor offers " : ": this processor cannot run it (it offers ") +
      offered() + ")";
  return nullptr;
}

}  // namespace zarn::dlinear
