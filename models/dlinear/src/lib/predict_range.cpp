#include "lib/predict_range.hpp"

#include <cstdio>
#include <cstring>
#include <span>

#include "etth1/model.hpp"
#include "etth2/model.hpp"
#include "ettm1/model.hpp"
#include "ettm2/model.hpp"
#include "fatal.hpp"
#include "lib/shapes.hpp"

namespace zarn::dlinear {
namespace {

using Forward = FloatArray (*)(std::span<const float>);

Forward forward_of(Dataset dataset) {
  switch (dataset) {
    case Dataset::ETTh1: return etth1::forward;
    case Dataset::ETTh2: return etth2::forward;
    case Dataset::ETTm1: return ettm1::forward;
    case Dataset::ETTm2: return ettm2::forward;
  }
  fatal("internal error: entered unreachable code");
}

[[noreturn]] void length_mismatch(std::size_t source, std::size_t destination) {
  char text[128];
  int n = std::snprintf(text, sizeof text,
                        "source slice length (%zu) does not match destination slice length (%zu)", source,
                        destination);
  fatal(std::string_view(text, n > 0 ? static_cast<std::size_t>(n) : 0));
}

}  // namespace

void predict_range(Dataset dataset, const float* x, float* y, std::size_t count) {
  const Forward forward = forward_of(dataset);
  for (std::size_t i = 0; i < count; ++i) {
    const FloatArray forecast = forward(std::span<const float>(x + i * INPUT, INPUT));
    if (forecast.size() != OUTPUT) length_mismatch(forecast.size(), OUTPUT);
    std::memcpy(y + i * OUTPUT, forecast.data(), OUTPUT * sizeof(float));
  }
}

}  // namespace zarn::dlinear
