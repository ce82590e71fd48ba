#include "dispatch/kernel_choice.hpp"

#include <array>
#include <cstddef>

#include "core/kernels.hpp"

namespace zarn::dlinear {

// Each pass in its instruction set's namespace, beside its trait.
#define ZARN_DECLARE_PASS(arch, name, alias, isa, value, pass) \
  ZARN_DLINEAR_IF_##arch(namespace batch::isa { extern const BatchPass pass; })
ZARN_DLINEAR_KERNELS(ZARN_DECLARE_PASS)
#undef ZARN_DECLARE_PASS

namespace {

#define ZARN_KERNEL_ENTRY(arch, name, alias, isa, value, pass) \
  ZARN_DLINEAR_IF_##arch(BatchKernel{#name, #alias, Isa::value, &batch::isa::pass}, )
constexpr BatchKernel KERNELS[] = {ZARN_DLINEAR_KERNELS(ZARN_KERNEL_ENTRY)};
#undef ZARN_KERNEL_ENTRY

constexpr auto KERNEL_POINTERS = [] {
  std::array<const BatchKernel*, std::size(KERNELS)> pointers{};
  for (std::size_t i = 0; i < pointers.size(); ++i) pointers[i] = &KERNELS[i];
  return pointers;
}();

// Where a kernel later in the list beats the first one that runs, as
// bench/kernels measured it or llvm-mca's model of the core predicts it
// (bench/mca): on Zen and Zen+ the whole-chunk tiles at 256 bits (0.69-0.71
// of the 256-bit limit probe against 0.64-0.65 for pair tiles, AMD EPYC
// 7001-series, 1 thread, 64 to 4,096 windows); on Zen 4 the pair tiles that
// feed their weights through the multiply (llvm-mca 19, znver4: 1.00 of the
// pipe limit against 0.67 for the register broadcasts; on Zen 5 they are
// 0.95 x the default, load-bound).
struct Preference {
  std::string_view kernel;
  bool (*applies)();
  std::string_view reason;  // the processor rule, as default_kernel_reason says it
};
constexpr Preference PREFERENCES[] = {
    {"avx512_fed_pairs", broadcasts_take_multiply_pipes,
     "CPUID says AMD family 19h model 10h-1Fh, 60h-7Fh or A0h-AFh (Zen 4), where a broadcast into a 512-bit "
     "register takes a multiply pipe: pair tiles that feed each weight through the multiply's own broadcast "
     "keep both pipes multiplying (llvm-mca's znver4 model; not yet measured on the machine)"},
    {"avx2_chunk", splits_256_bit_operations,
     "CPUID says AMD family 17h model 00h-2Fh (Zen, Zen+), whose 256-bit operations run as two 128-bit halves: "
     "whole-chunk tiles beat pair tiles there"}};

// How the instruction sets are named to people, and where their presence is read.
std::string_view isa_text(Isa isa) {
  switch (isa) {
    case Isa::Baseline:
      return "no vector extension";
    case Isa::Sse2:
      return "SSE2";
    case Isa::Avx2:
      return "AVX2";
    case Isa::Avx512:
      return "AVX-512F";
    case Isa::Neon:
      return "Advanced SIMD";
  }
  return "?";
}
#if defined(__aarch64__)
constexpr std::string_view FEATURE_SOURCE = "the hardware capabilities";
#else
constexpr std::string_view FEATURE_SOURCE = "CPUID and XGETBV";
#endif

const Preference* preference_here() {
  for (const Preference& preference : PREFERENCES) {
    const BatchKernel* kernel = find_kernel(preference.kernel);
    if (kernel != nullptr && preference.applies() && runs_here(*kernel)) return &preference;
  }
  return nullptr;
}

std::string offered() {
  std::string list;
  for (const BatchKernel* kernel : KERNEL_POINTERS) {
    if (!runs_here(*kernel)) continue;
    if (!list.empty()) list += ", ";
    list += kernel->name;
  }
  return list;
}

}  // namespace

std::span<const BatchKernel* const> batch_kernels() { return KERNEL_POINTERS; }

bool runs_here(const BatchKernel& kernel) { return isa_usable(kernel.isa); }

const BatchKernel* find_kernel(std::string_view name) {
  for (const BatchKernel* kernel : KERNEL_POINTERS) {
    if (kernel->name == name || kernel->alias == name) return kernel;
  }
  return nullptr;
}

const BatchKernel* choose_kernel(std::string_view requested, std::string& error) {
  if (requested.empty()) {
    if (const Preference* preference = preference_here()) return find_kernel(preference->kernel);
    // The widest that runs; the portable kernel, last in the list, runs everywhere.
    for (const BatchKernel* kernel : KERNEL_POINTERS) {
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

std::string default_kernel_reason() {
  if (const Preference* preference = preference_here()) return std::string(preference->reason);
  std::string error;
  const BatchKernel* chosen = choose_kernel("", error);
  // The instruction sets of the kernels before it in the list, which this processor lacks.
  std::string lacking;
  for (const BatchKernel* kernel : KERNEL_POINTERS) {
    if (kernel == chosen) break;
    const std::string name(isa_text(kernel->isa));
    if (lacking.find(name) != std::string::npos) continue;
    lacking += (lacking.empty() ? ", not " : " or ") + name;
  }
  return "the first of the kernel list this processor runs; " + std::string(FEATURE_SOURCE) + " show " +
         std::string(isa_text(chosen->isa)) + lacking;
}

}  // namespace zarn::dlinear
