#pragma once
// Every function here is always inlined: the kernel sources, each built for
// its own instruction set, must not share a copy of it with baseline code.
//
// The shape of the model a batched pass runs, as the kernel templates read
// it: the built-in models' shape with every size a compile-time constant
// (their instance of the kernels, as fast as a kernel written for them
// alone), or any shape at run time. Both hold the same names, so the
// templates read `g.seq_len` whichever they were given.

#include <cstddef>

#include "core/model_shape.hpp"
#include "core/shapes.hpp"

namespace zarn::dlinear::batch {

// Weight panels for pair tiles: the weights of PANEL_OUTPUTS consecutive
// output steps, input-step-major inside the panel, so a microkernel
// broadcasts them in the order it consumes them. A pair tile takes one or
// two consecutive panels, so the horizon is padded to PANEL_GROUP outputs
// with zero weights, whose outputs are dropped.
inline constexpr std::size_t PANEL_OUTPUTS = 6;
inline constexpr std::size_t PANEL_GROUP = 2 * PANEL_OUTPUTS;
// Column groups for narrow tiles: the horizon padded to the widest vector.
inline constexpr std::size_t COLUMN_GROUP = 16;

[[gnu::always_inline]] constexpr std::size_t round_up(std::size_t n, std::size_t step) {
  return (n + step - 1) / step * step;
}

// Sizes every shape derives the same way from L, H and k: output steps of
// the panels (and of the forecast lines) and of the column groups, panels,
// floats of a panel, DLinear's edge padding (the other variants read the
// window as it is) and the input lines it gives.
template <class G>
[[gnu::always_inline]] constexpr std::size_t panel_outputs(const G& g) {
  return round_up(g.pred_len, PANEL_GROUP);
}
template <class G>
[[gnu::always_inline]] constexpr std::size_t column_outputs(const G& g) {
  return round_up(g.pred_len, COLUMN_GROUP);
}
template <class G>
[[gnu::always_inline]] constexpr std::size_t panel_count(const G& g) {
  return panel_outputs(g) / PANEL_OUTPUTS;
}
template <class G>
[[gnu::always_inline]] constexpr std::size_t panel_floats(const G& g) {
  return g.seq_len * PANEL_OUTPUTS;
}
template <class G>
[[gnu::always_inline]] constexpr std::size_t edge_pad(const G& g) {
  return g.variant == Variant::DLinear ? (g.kernel_size - 1) / 2 : 0;
}
template <class G>
[[gnu::always_inline]] constexpr std::size_t input_lines(const G& g) {
  return g.seq_len + 2 * edge_pad(g);
}

// The four built-in models: DLinear, L 336, H 96, C 7, shared heads, k 25.
struct BuiltInGeometry {
  static constexpr bool BUILT_IN = true;
  static constexpr Variant variant = Variant::DLinear;
  static constexpr bool individual = false;
  static constexpr std::size_t seq_len = SEQ_LEN;
  static constexpr std::size_t pred_len = PRED_LEN;
  static constexpr std::size_t channels = CHANNELS;
  static constexpr std::size_t kernel_size = KERNEL_SIZE;

  [[gnu::always_inline]] static constexpr bool matches(const ModelShape& shape) {
    return shape.variant == variant && shape.individual == individual && shape.seq_len == seq_len &&
           shape.pred_len == pred_len && shape.channels == channels && shape.kernel_size == kernel_size;
  }
};

// Any shape, at run time.
struct RuntimeGeometry {
  static constexpr bool BUILT_IN = false;
  Variant variant;
  bool individual;
  std::size_t seq_len;
  std::size_t pred_len;
  std::size_t channels;
  std::size_t kernel_size;

  [[gnu::always_inline]] static constexpr RuntimeGeometry of(const ModelShape& s) {
    return {s.variant, s.individual, s.seq_len, s.pred_len, s.channels, s.kernel_size};
  }
};

static_assert(panel_outputs(BuiltInGeometry{}) == PRED_LEN && column_outputs(BuiltInGeometry{}) == PRED_LEN &&
                  input_lines(BuiltInGeometry{}) == PADDED_LEN,
              "the built-in tables need no padding");

}  // namespace zarn::dlinear::batch

namespace zarn::dlinear {

inline constexpr ModelShape BUILT_IN_SHAPE{Variant::DLinear, SEQ_LEN, PRED_LEN, CHANNELS, false, KERNEL_SIZE};
static_assert(batch::BuiltInGeometry::matches(BUILT_IN_SHAPE));

}  // namespace zarn::dlinear
