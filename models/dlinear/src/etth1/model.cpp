#include "etth1/model.hpp"

#include "kernels/forward_window.hpp"

namespace zarn::dlinear::etth1 {

FloatArray forward(std::span<const float> x) {
  return forward_window(TABLES, x, SourceLocation::current());
}

}  // namespace zarn::dlinear::etth1
