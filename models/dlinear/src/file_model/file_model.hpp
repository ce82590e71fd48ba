#pragma once
// A model file made ready for the harness: read and checked (any fault ends
// the process with its one error line, before any prediction), and the
// factory of its predictor on the engine for any shape.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "cli/src/lib/model_spec.hpp"
#include "core/model_shape.hpp"

namespace zarn::dlinear {

// A model file read and checked once, for a program that builds several
// predictors of it, each pinned to CPUs of its own.
struct PlacedFileModel {
  ModelShape shape;
  FileModel model;  // model.build places as the built-in factory does (ZARN_CPUS)
  // The same predictor pinned to `cpu_list` (empty: not pinned) instead.
  std::function<FactoryResult(std::uint64_t threads, std::string_view cpu_list)> build_on;
};

PlacedFileModel open_placed_file_model(const std::string& path);

// The model in the file at `path`: lengths L x C and H x C, its report
// fields, and `build(threads)`, which runs it with the kernel ZARN_KERNEL
// names and the CPUs ZARN_CPUS lists, as the built-in models' factory does.
FileModel open_file_model(const std::string& path);

// "model=PATH variant=DLinear L=336 H=96 C=7 individual=false k=25" (k for
// DLinear only).
std::string model_fields(const std::string& path, const ModelShape& shape);

}  // namespace zarn::dlinear
