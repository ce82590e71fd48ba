#include "cli/src/lib/alloc.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <new>
#include <string>

#include "base/fatal.hpp"

namespace zarn {
namespace {

std::size_t float_bytes(std::uint64_t count, SourceLocation where) {
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(float)) {
    fatal("float array of " + std::to_string(count) + " elements exceeds the address space", where);
  }
  return static_cast<std::size_t>(count) * sizeof(float);
}

// The arrays live until the process ends, also when it ends in the middle of
// filling one. Keeping them listed in static storage leaves them reachable, so
// leak checkers do not take them for lost; a run makes two.
// `used`: an optimising compiler otherwise drops a static that is only written.
[[gnu::used]] void* kept_arrays[8];
std::size_t kept_count = 0;

void keep(void* memory) {
  if (kept_count < std::size(kept_arrays)) kept_arrays[kept_count++] = memory;
}

}  // namespace

float* allocate_zeroed_floats(std::uint64_t count, SourceLocation where) {
  const std::size_t bytes = float_bytes(count, where);
  void* memory = std::calloc(std::max<std::size_t>(bytes, 1), 1);
  if (memory == nullptr) fatal_allocation(bytes, where);
  keep(memory);
  return static_cast<float*>(memory);
}

float* allocate_nan_floats(std::uint64_t count, SourceLocation where) {
  const std::size_t bytes = float_bytes(count, where);
  void* memory = std::malloc(std::max<std::size_t>(bytes, 1));
  if (memory == nullptr) fatal_allocation(bytes, where);
  keep(memory);
  auto* floats = static_cast<float*>(memory);
  std::fill(floats, floats + count, std::bit_cast<float>(std::uint32_t{0x7FC00000}));
  return floats;
}

}  // namespace zarn

// Replacement of every global allocation function. Exhaustion is fatal for the
// whole program, the nothrow forms included: no caller of this program has a
// way to go on without the memory, and one message names the size that failed.
// Sanitizer builds keep their runtime's own functions, which cannot coexist
// with these.
#if !defined(ZARN_SANITIZER_ALLOCATOR)
namespace {

void* allocate_or_die(std::size_t bytes) {
  void* memory = std::malloc(bytes == 0 ? 1 : bytes);
  if (memory == nullptr) zarn::fatal_allocation(bytes);
  return memory;
}

void* allocate_aligned_or_die(std::size_t bytes, std::align_val_t alignment) {
  auto align = static_cast<std::size_t>(alignment);
  if (align < sizeof(void*)) align = sizeof(void*);
  void* memory = nullptr;
  if (::posix_memalign(&memory, align, bytes == 0 ? 1 : bytes) != 0) zarn::fatal_allocation(bytes);
  return memory;
}

}  // namespace

void* operator new(std::size_t bytes) { return allocate_or_die(bytes); }
void* operator new[](std::size_t bytes) { return allocate_or_die(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return allocate_or_die(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return allocate_or_die(bytes); }
void* operator new(std::size_t bytes, std::align_val_t alignment) { return allocate_aligned_or_die(bytes, alignment); }
void* operator new[](std::size_t bytes, std::align_val_t alignment) {
  return allocate_aligned_or_die(bytes, alignment);
}
void* operator new(std::size_t bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate_aligned_or_die(bytes, alignment);
}
void* operator new[](std::size_t bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate_aligned_or_die(bytes, alignment);
}

// Both families above come from malloc or posix_memalign, so free releases all.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free(memory); }
#endif  // !ZARN_SANITIZER_ALLOCATOR
