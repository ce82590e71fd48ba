#pragma once
// The single-window forward pass behind every dataset module's `forward`
// (256-bit, forward_window_avx2.cpp); each module passes its own tables and
// its own source position, so fatal errors name the dataset's model module.
// predict does not run it: it is the straightforward per-window design that
// the batched kernels are measured against (bench/kernels) and that the tests
// check against the scalar reference.

#include <span>

#include "base/source_location.hpp"
#include "buffers/float_array.hpp"
#include "core/shapes.hpp"
#include "cpu/cpu_features.hpp"

namespace zarn::dlinear {

// What the processor must offer to run forward_window: its x86-64 form is
// built for AVX2 and is not dispatched (predict never calls it).
#if defined(__x86_64__)
inline constexpr Isa FORWARD_WINDOW_ISA = Isa::Avx2;
#else
inline constexpr Isa FORWARD_WINDOW_ISA = Isa::Baseline;
#endif

// x: one window, time-major; only its first INPUT floats are read. A shorter
// window is a fatal error reported at `where`. Returns OUTPUT floats,
// time-major, bit-identical to forward_reference_scalar.
FloatArray forward_window(const Tables& tables, std::span<const float> x, SourceLocation where);

}  // namespace zarn::dlinear
