/*
 * Adapts the pair, chunk and narrow microkernels to the plain function pointer types of TileSet,
 * fixing the built-in geometry in each call. make_tile_set gathers these wrappers with the layout
 * numbers of the same trait, so the test's scalar tile indexes by the trait the tile was built
 * from.
 */
#pragma once
// The tile set of trait T. Included only by the generated per-instruction-set
// sources (tiles_isa.cpp.in), built with that instruction set's flags.

#include "batch/batch_layout.hpp"
#include "batch/chunk_microkernel.hpp"
#include "batch/narrow_microkernel.hpp"
#include "batch/pair_microkernel.hpp"
#include "simd/vector_contract.hpp"
#include "tiles/tile_set.hpp"

namespace zarn::dlinear::test::tiles {

template <batch::VectorTrait T>
void pair_tile(const float* rows, const float* panel, const float* bias, float* out_low, float* out_high,
               HeadPass pass) {
  batch::pair_microkernel<T>(batch::BuiltInGeometry{}, rows, panel, bias, out_low, out_high, pass);
}

template <batch::VectorTrait T>
void chunk_tile(const float* rows, const float* panel, std::size_t first, const float* bias, float* out,
                HeadPass pass) {
  batch::chunk_microkernel<T>(batch::BuiltInGeometry{}, rows, panel, first, bias, out, pass);
}

template <batch::VectorTrait T, std::size_t Rows>
void narrow_tile(const float* rows, std::size_t stride, const float* columns, const float* bias, float* out,
                 HeadPass pass) {
  // The vector count comes from the same T::narrow_vectors(Rows) that the set reports, so the
  // outputs written and the outputs compared agree.
  batch::narrow_microkernel<T, Rows, T::narrow_vectors(Rows), T::narrow_memory_vectors(Rows)>(
      batch::BuiltInGeometry{}, rows, stride, 1, columns, bias, out, pass);
}

template <batch::VectorTrait T>
constexpr TileSet make_tile_set() {
  using Layout = batch::ChunkLayout<T::LANES>;
  // The values are positional and must follow TileSet's field order: swapped sizes would still
  // compile. Both narrow lists follow NARROW_ROWS: 3, 4, 5.
  TileSet set{T::LANES,
              batch::PANEL_OUTPUTS * T::PAIR_PANELS,
              T::CHUNK_TILE_OUTPUTS,
              Layout::FORECAST_LINE_FLOATS,
              Layout::CHUNK_ROWS,
              Layout::column_floats(batch::BuiltInGeometry{}),
              {T::narrow_vectors(3), T::narrow_vectors(4), T::narrow_vectors(5)},
              pair_tile<T>,
              nullptr,
              {narrow_tile<T, 3>, narrow_tile<T, 4>, narrow_tile<T, 5>}};
  // With zero outputs chunk_tile is not instantiated and the pointer stays null, which tile_cases
  // reads as no chunk case.
  if constexpr (T::CHUNK_TILE_OUTPUTS > 0) set.chunk = chunk_tile<T>;
  return set;
}

}  // namespace zarn::dlinear::test::tiles
