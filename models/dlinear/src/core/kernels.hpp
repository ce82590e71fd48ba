#pragma once
// The batched kernels of the program, widest first and, for one instruction
// set, its default tile first: X(arch, name, alias, isa, Isa, PASS).
//   arch   x86_64, aarch64 or any: the builds that have it
//   name   as ZARN_KERNEL and the benchmarks name it: instruction set, tile
//   alias  the name it answered to before kernels were named by tile (or the
//          name again); ZARN_KERNEL takes both
//   isa    the namespace batch::<isa> of its trait and its source
//          batch/isa/batch_<isa>.cpp, which defines the pass PASS
//   Isa    the cpu/cpu_features.hpp value the processor must offer
// The tiles: PAIRS, two row vectors per weight panel (pair_microkernel.hpp);
// FED_PAIRS, the same with each weight a broadcast operand of the multiply;
// CHUNK, a whole chunk's rows per tile (chunk_microkernel.hpp); WINDOW, the
// scalar reference once per window.
// This list is the one source: the externs and the run-time table
// (dispatch/kernel_choice.cpp), the sources the build compiles, their flags
// and the objects the instruction-set check expects (cmake/kernel_list.cmake),
// and the tile tester's instantiations (tests/tiles) expand it.
// One line per kernel, as shown.
#define ZARN_DLINEAR_KERNELS(X)                                            \
  X(x86_64, avx512_pairs, avx512, avx512, Avx512, PAIRS)                   \
  X(x86_64, avx512_fed_pairs, avx512_fed_pairs, avx512, Avx512, FED_PAIRS) \
  X(x86_64, avx2_pairs, avx2, avx2, Avx2, PAIRS)                           \
  X(x86_64, avx2_chunk, avx2_chunk, avx2, Avx2, CHUNK)                     \
  X(x86_64, sse2_chunk, sse2, sse2, Sse2, CHUNK)                           \
  X(x86_64, sse2_pairs, sse2_pairs, sse2, Sse2, PAIRS)                     \
  X(aarch64, neon_pairs, neon, neon, Neon, PAIRS)                          \
  X(any, portable, portable, portable, Baseline, WINDOW)

// The compiler flags of each instruction set whose sources need more than the
// architecture's baseline: X(isa, "flags"). The build reads them; every other
// source, and every other instruction set's, is built for the baseline.
#define ZARN_DLINEAR_ISA_FLAGS(X) \
  X(avx512, "-mavx512f")          \
  X(avx2, "-mavx2")

// ZARN_DLINEAR_IF_<arch>(...): its arguments where this build has that
// architecture's kernels, nothing elsewhere.
#define ZARN_DLINEAR_IF_any(...) __VA_ARGS__
#if defined(__x86_64__)
#define ZARN_DLINEAR_IF_x86_64(...) __VA_ARGS__
#define ZARN_DLINEAR_IF_aarch64(...)
#elif defined(__aarch64__)
#define ZARN_DLINEAR_IF_x86_64(...)
#define ZARN_DLINEAR_IF_aarch64(...) __VA_ARGS__
#else
#define ZARN_DLINEAR_IF_x86_64(...)
#define ZARN_DLINEAR_IF_aarch64(...)
#endif
