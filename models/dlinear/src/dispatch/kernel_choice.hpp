#pragma once
// The batched forward passes the program can run, one per vector width, and
// the choice among them: the widest this processor runs, or the one that
// ZARN_KERNEL names.

#include <span>
#include <string>
#include <string_view>

#include "batch/batch_kernel.hpp"

namespace zarn::dlinear {

// Every kernel, widest first; for one width, the default form first (avx2:
// pair tiles, avx2_chunk after it; sse2: whole-chunk tiles, sse2_pairs after).
std::span<const BatchKernel* const> batch_kernels();

bool runs_here(const BatchKernel& kernel);

// The kernel of that name, or null.
const BatchKernel* find_kernel(std::string_view name);

// The kernel `requested` names (empty: the one for this processor, the
// widest that runs here unless a rule of kernel_choice.cpp prefers another
// for it), or, when
// there is none, `error` says why, naming the value and what this processor
// offers.
const BatchKernel* choose_kernel(std::string_view requested, std::string& error);

}  // namespace zarn::dlinear
