#pragma once
// The batched kernels the program can run (core/kernels.hpp), and the choice
// among them: the widest this processor runs, or the one that ZARN_KERNEL
// names.

#include <span>
#include <string>
#include <string_view>

#include "batch/batch_pass.hpp"
#include "cpu/cpu_features.hpp"

namespace zarn::dlinear {

struct BatchKernel {
  std::string_view name;   // as ZARN_KERNEL names it: instruction set, tile
  std::string_view alias;  // the name it answered to before (or name again)
  Isa isa;                 // what the processor must offer
  const BatchPass* pass;
};

// Every kernel of this build, in the order of the list: widest first, and
// for one instruction set its default tile first.
std::span<const BatchKernel* const> batch_kernels();

bool runs_here(const BatchKernel& kernel);

// The kernel of that name or alias, or null.
const BatchKernel* find_kernel(std::string_view name);

// The kernel `requested` names (empty: the one for this processor, the
// widest that runs here unless a rule of kernel_choice.cpp prefers another
// for it), or, when there is none, `error` says why, naming the value and
// what this processor offers.
const BatchKernel* choose_kernel(std::string_view requested, std::string& error);

// Why the default kernel is the one for this processor, in one clause for
// people: the processor rule that prefers it, or the instruction sets
// offered and lacking that make it the first of the list to run.
std::string default_kernel_reason();

}  // namespace zarn::dlinear
