#pragma once
// Reading a model file: one model of the family in the safetensors layout
// (tools/model_file.py documents it). Every fault of the file is one line of
// text; nothing is read beyond the file's own bytes, whatever it claims, and
// nothing is allocated beyond what its real size can hold.

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <variant>

#include "core/model_shape.hpp"

namespace zarn::dlinear {

// A model's shape and its float32 tensors in training's layout (ModelTensors).
class LoadedModel {
 public:
  const ModelShape& shape() const noexcept { return shape_; }
  ModelTensors tensors() const noexcept;

 private:
  struct Free {
    void operator()(void* p) const noexcept { std::free(p); }
  };
  using Floats = std::unique_ptr<float, Free>;
  friend class ModelFileLoader;

  ModelShape shape_;
  Floats weight_[2];
  Floats bias_[2];
};

// The model in the file at `path`, or "PATH: what is wrong".
std::variant<LoadedModel, std::string> read_model_file(const std::string& path);

// The same for a file's bytes in memory; the message without a path.
std::variant<LoadedModel, std::string> parse_model_bytes(std::span<const std::byte> bytes);

}  // namespace zarn::dlinear
