#pragma once
// An owned, fixed-length heap array of floats. Unlike std::vector it does not
// clear memory that is about to be overwritten anyway, and running out of
// memory ends the process with the common allocation-failure diagnostic rather
// than an exception.

#include <cstddef>
#include <span>

namespace zarn::dlinear {

class FloatArray {
 public:
  // Contents unspecified until written.
  static FloatArray uninitialized(std::size_t size);
  // Every element +0.0.
  static FloatArray zeroed(std::size_t size);

  FloatArray() = default;
  FloatArray(FloatArray&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  FloatArray& operator=(FloatArray&& other) noexcept;
  FloatArray(const FloatArray&) = delete;
  FloatArray& operator=(const FloatArray&) = delete;
  ~FloatArray();

  float* data() noexcept { return data_; }
  const float* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  float& operator[](std::size_t i) noexcept { return data_[i]; }
  const float& operator[](std::size_t i) const noexcept { return data_[i]; }
  std::span<const float> view() const noexcept { return {data_, size_}; }

 private:
  FloatArray(float* data, std::size_t size) noexcept : data_(data), size_(size) {}

  float* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace zarn::dlinear
