/*
 * Pairs aligned operator new with the matching aligned delete; both must use the same alignment.
 */
#include "buffers/kernel_scratch.hpp"

#include <new>
#include <utility>

#include "base/fatal.hpp"

namespace zarn {

constexpr std::align_val_t SCRATCH_ALIGNMENT{64};

ScratchBlock ScratchBlock::allocate(std::size_t bytes) {
  void* block = ::operator new(bytes == 0 ? 1 : bytes, SCRATCH_ALIGNMENT, std::nothrow);
  if (block == nullptr) fatal_allocation(bytes);
  return ScratchBlock(block);
}

ScratchBlock& ScratchBlock::operator=(ScratchBlock&& other) noexcept {
  // The old block moves to other and is freed by its destructor; a self-move changes nothing.
  std::swap(block_, other.block_);
  return *this;
}

ScratchBlock::~ScratchBlock() {
  if (block_ != nullptr) ::operator delete(block_, SCRATCH_ALIGNMENT);
}

}  // namespace zarn
