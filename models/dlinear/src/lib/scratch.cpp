/*
 * Pairs aligned operator new with the aligned delete, which must be given the same alignment.
 */
#include "lib/scratch.hpp"

#include <new>

#include "fatal.hpp"

namespace zarn::dlinear {

constexpr std::align_val_t SCRATCH_ALIGNMENT{64};

void* allocate_scratch(std::size_t bytes) {
  // Zero bytes become one; nothrow turns failure into a null, made fatal below.
  void* block = ::operator new(bytes == 0 ? 1 : bytes, SCRATCH_ALIGNMENT, std::nothrow);
  if (block == nullptr) fatal_allocation(bytes);
  return block;
}

void release_scratch(void* block) noexcept {
  if (block != nullptr) ::operator delete(block, SCRATCH_ALIGNMENT);
}

}  // namespace zarn::dlinear
