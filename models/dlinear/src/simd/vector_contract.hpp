#pragma once
// What the kernel templates (chunk_lines.hpp, decompose.hpp, the head
// microkernels, forward_chunks.hpp) require of a vector trait, and all they
// may use: no template touches an intrinsic, so a new instruction set is one
// trait file, one source that instantiates the templates with it, and its
// lines in the kernel list (core/kernels.hpp).
//
// A trait lives in a namespace of its instruction set's own (batch::avx2,
// batch::sse2, ...) and is named by its tile (Pairs, Chunk); every template
// instance carries that namespace in its symbol, so no inline function
// compiled for one instruction set can be the copy the linker keeps for
// another (ctest -R isa_objects checks it).

#include <concepts>
#include <cstddef>

#include "core/shapes.hpp"

namespace zarn::dlinear::batch {

template <class T>
concept VectorTrait = requires(typename T::V v, typename T::V& acc, const float* p, float* q, float f, std::size_t n) {
  typename T::V;
  // Lanes: a chunk's 7 rows per window fill whole vectors, the output steps
  // split into whole column groups, and a window step's 8-float copy spills
  // at most one vector into a line's slack.
  requires T::LANES >= 4 && T::LANES <= 16 && PRED_LEN % T::LANES == 0;
  // Weight panels per pair tile (pair_microkernel.hpp), 6 outputs each.
  requires T::PAIR_PANELS >= 1 && PRED_LEN % (6 * T::PAIR_PANELS) == 0;
  // Output steps per whole-chunk tile (chunk_microkernel.hpp), dividing a
  // panel's 6; 0: full chunks go through pair tiles instead.
  requires T::CHUNK_TILE_OUTPUTS == 0 || 6 % T::CHUNK_TILE_OUTPUTS == 0;

  { T::zero() } -> std::same_as<typename T::V>;
  { T::load(p) } -> std::same_as<typename T::V>;   // p vector-aligned
  { T::loadu(p) } -> std::same_as<typename T::V>;  // any float alignment
  { T::store(q, v) } -> std::same_as<void>;
  { T::storeu(q, v) } -> std::same_as<void>;
  { T::broadcast(p) } -> std::same_as<typename T::V>;  // *p in every lane
  { T::set1(f) } -> std::same_as<typename T::V>;
  { T::mul(v, v) } -> std::same_as<typename T::V>;
  { T::sub(v, v) } -> std::same_as<typename T::V>;
  { T::div(v, v) } -> std::same_as<typename T::V>;
  // a + b with a the first source operand, whatever the compiler prefers:
  // when both are NaN the result is a's NaN, quieted (the x86 rule, which
  // the scalar reference follows). accumulate(acc, b) is acc = acc + b in place.
  { T::add(v, v) } -> std::same_as<typename T::V>;
  { T::accumulate(acc, v) } -> std::same_as<void>;
  // x times the LANES floats at p (vector-aligned), read straight from memory.
  { T::multiply_from(v, p) } -> std::same_as<typename T::V>;

  // The step copies of the chunk lines (chunk_lines.hpp), one time step of 7
  // channels. copy_step: q[0..7] = p[0..7], the float after the step too.
  // read_step_exact: q[0..6] = p[0..6] and q[7] = +0.0, reading nothing else
  // of p (the last window's step into a line). write_step_exact: q[0..6] =
  // p[0..6], writing nothing else of q (a forecast's last step).
  { T::copy_step(p, q) } -> std::same_as<void>;
  { T::read_step_exact(p, q) } -> std::same_as<void>;
  { T::write_step_exact(p, q) } -> std::same_as<void>;
  // A hint that *p is read soon.
  { T::prefetch(p) } -> std::same_as<void>;

  // Narrow tiles of n = 3, 4 or 5 rows: column groups per microkernel call
  // (dividing PRED_LEN / LANES) and how many of them each multiply reads from
  // memory.
  { T::narrow_vectors(n) } -> std::same_as<std::size_t>;
  { T::narrow_memory_vectors(n) } -> std::same_as<std::size_t>;
  requires(PRED_LEN / T::LANES) % T::narrow_vectors(3) == 0 && (PRED_LEN / T::LANES) % T::narrow_vectors(4) == 0 &&
      (PRED_LEN / T::LANES) % T::narrow_vectors(5) == 0;
};

// Optional: x times *p in every lane, the broadcast folded into the
// multiply's memory operand. A trait that has it gets pair tiles that feed
// their weights this way (pair_microkernel.hpp).
template <class T>
concept MultipliesByBroadcast = requires(typename T::V v, const float* p) {
  { T::multiply_broadcast(v, p) } -> std::same_as<typename T::V>;
};

// Optional: an 8 x 8 block of floats transposed, q[j * q_stride + i] =
// p[i * p_stride + j] for i, j < 8. A trait that has it gets the per-channel
// rows' transpositions (window_rows.hpp) a block at a time, not a float at a
// time.
template <class T>
concept Transposes8x8 = requires(const float* p, float* q, std::size_t n) {
  { T::transpose8x8(p, n, q, n) } -> std::same_as<void>;
};

}  // namespace zarn::dlinear::batch
