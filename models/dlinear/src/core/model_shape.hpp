#pragma once
// A model of the family by its configuration, and its tensors as trained.
// The four built-in models are DLinear, L 336, H 96, C 7, shared heads, k 25.

#include <cstddef>
#include <cstdint>

namespace zarn::dlinear {

enum class Variant : std::uint8_t { DLinear, NLinear, Linear };

struct ModelShape {
  Variant variant = Variant::DLinear;
  std::size_t seq_len = 0;       // L: input steps of a window
  std::size_t pred_len = 0;      // H: forecast steps
  std::size_t channels = 0;      // C: variables per step
  bool individual = false;       // one head (DLinear: one pair) per channel
  std::size_t kernel_size = 25;  // DLinear's moving-average length, odd

  // Heads of one kind: one per channel, or one shared by all.
  std::size_t head_count() const noexcept { return individual ? channels : 1; }
  // Kinds of head: seasonal and trend for DLinear, the one head otherwise.
  std::size_t head_kinds() const noexcept { return variant == Variant::DLinear ? 2 : 1; }
};

// One kind of head as training holds it (a linear layer's [out][in] layout):
// weight, head_count() x H x L floats, element (h, o, t) at (h * H + o) * L + t;
// bias, head_count() x H floats.
struct HeadTensors {
  const float* weight = nullptr;
  const float* bias = nullptr;
};

// head[0]: DLinear's seasonal head, or the one head of NLinear and Linear;
// head[1]: DLinear's trend head (unused otherwise).
struct ModelTensors {
  HeadTensors head[2];
};

}  // namespace zarn::dlinear
