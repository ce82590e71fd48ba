#include "kernels/forward_window.hpp"

#include "kernels/reference_scalar.hpp"

namespace zarn::dlinear {

// Placeholder until the vector implementation lands.
std::vector<float> forward_window(const Tables& tables, std::span<const float> x, SourceLocation) {
  std::vector<float> out(OUTPUT);
  forward_reference_scalar(tables, x.data(), out.data());
  return out;
}

}  // namespace zarn::dlinear
