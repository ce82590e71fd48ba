#pragma once
// Kernel scratch: one block per thread that runs a kernel, allocated when the
// model is built so that neither a call nor a thread's stack holds it.

#include <cstddef>

namespace zarn {

// An owned block of scratch, 64-byte aligned, contents unspecified; empty
// when default-constructed or moved from.
class ScratchBlock {
 public:
  // Running out of memory is fatal.
  static ScratchBlock allocate(std::size_t bytes);

  ScratchBlock() = default;
  ScratchBlock(ScratchBlock&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  ScratchBlock& operator=(ScratchBlock&& other) noexcept;
  ScratchBlock(const ScratchBlock&) = delete;
  ScratchBlock& operator=(const ScratchBlock&) = delete;
  ~ScratchBlock();

  void* get() const noexcept { return block_; }

 private:
  explicit ScratchBlock(void* block) noexcept : block_(block) {}

  void* block_ = nullptr;
};

}  // namespace zarn
