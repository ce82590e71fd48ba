#pragma once
// Kernel scratch: one block per thread that runs a kernel, allocated when the
// model is built so that neither a call nor a thread's stack holds it.

#include <cstddef>

namespace zarn::dlinear {

// `bytes` (may be 0), 64-byte aligned, contents unspecified; running out of
// memory is fatal.
void* allocate_scratch(std::size_t bytes);
void release_scratch(void* block) noexcept;

}  // namespace zarn::dlinear
