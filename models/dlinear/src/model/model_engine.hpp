#pragma once
// Models of any shape of the family (core/model_shape.hpp) from their
// tensors: the factory beside the registry's build_model, for model files.

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/src/lib/model_spec.hpp"
#include "core/model_shape.hpp"

namespace zarn::dlinear {

// Why the engine cannot run `shape`, as the end of an error line (empty: it
// can): an unknown variant, L, H or C of 0, an even DLinear k (k > L is
// valid), or tensors or a window too large to address.
std::string shape_refusal(const ModelShape& shape);

// Builds the model of `shape` with `tensors` (copied and packed here: the
// caller may free them afterwards; every tensor its shape uses must be set)
// on `threads` threads with the kernel `kernel_name` names (empty: this
// processor's default), pinned to the CPUs of `cpu_list` as build_model pins
// them (and, with place_by_default, placed as factory places a pool when the
// list is empty). Its predict takes n * L * C floats and writes exactly n * H * C.
// Refused with an empty failure for 0 threads; with the shape's refusal, a
// missing tensor, an unknown kernel, a bad CPU list or threads that cannot
// start, with that reason.
FactoryResult build_shaped_model(const ModelShape& shape, const ModelTensors& tensors, std::uint64_t threads,
                                 std::string_view kernel_name, std::string_view cpu_list = {},
                                 bool place_by_default = false);

}  // namespace zarn::dlinear
