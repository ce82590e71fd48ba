/*
 * Takes the array's storage from the C heap and gives it back with free, so every pointer an array
 * owns must come from malloc or calloc.
 */
#include "buffers/float_array.hpp"

#include <cstdlib>

#include "base/fatal.hpp"

namespace zarn::dlinear {

FloatArray FloatArray::uninitialized(std::size_t size) {
  const std::size_t bytes = size * sizeof(float);
  // malloc(0) may legitimately return null; keep one byte so null always means failure.
  void* memory = std::malloc(bytes == 0 ? 1 : bytes);
  if (memory == nullptr) fatal_allocation(bytes);
  return FloatArray(static_cast<float*>(memory), size);
}

FloatArray FloatArray::zeroed(std::size_t size) {
  // All-zero bytes read as +0.0f, so no fill loop is needed.
  void* memory = std::calloc(size == 0 ? 1 : size, sizeof(float));
  if (memory == nullptr) fatal_allocation(size * sizeof(float));
  return FloatArray(static_cast<float*>(memory), size);
}

FloatArray& FloatArray::operator=(FloatArray&& other) noexcept {
  // Without this test a self-move would free the buffer and end up empty.
  if (this != &other) {
    std::free(data_);
    data_ = other.data_;
    size_ = other.size_;
    // Otherwise both destructors would free the same buffer.
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

FloatArray::~FloatArray() { std::free(data_); }

}  // namespace zarn::dlinear
