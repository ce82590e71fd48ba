// The per-window pass where no 256-bit vectors exist (aarch64): the bounds
// checks of the vector pass, then the scalar reference, whose operations keep
// the x86 NaN rule (reference/ordered_add.hpp).

#include <memory>

#include "base/fatal.hpp"
#include "modules/forward_window.hpp"
#include "reference/reference_scalar.hpp"

namespace zarn::dlinear {
namespace {

constexpr std::size_t LAST_STEP_INDEX = (SEQ_LEN - 1) * CHANNELS;  // 2345

// The first and the last step are read element by element, in that order,
// before any arithmetic: the first index that cannot be read is reported.
void check_edge_steps(std::size_t len, SourceLocation where) {
  for (const std::size_t first : {std::size_t{0}, LAST_STEP_INDEX}) {
    for (std::size_t c = 0; c < CHANNELS; ++c) {
      if (first + c >= len) fatal_index(len, first + c, where);
    }
  }
}

}  // namespace

FloatArray forward_window(const Tables& tables, std::span<const float> x, SourceLocation where) {
  check_edge_steps(x.size(), where);
  const auto scratch = std::make_unique<ReferenceScratch>();
  FloatArray result = FloatArray::uninitialized(OUTPUT);
  forward_reference_scalar(tables, x.data(), result.data(), *scratch);
  return result;
}

}  // namespace zarn::dlinear
