#pragma once
// The head microkernels of one trait, as plain function pointers, and the
// layout facts a scalar tile needs to read their inputs and outputs. Built
// for baseline code to call: the instantiations sit in sources built with the
// trait's instruction-set flags (make_tile_set.hpp), and this header holds
// nothing they would share with baseline code.

#include <cstddef>

#include "batch/head_pass.hpp"

namespace zarn::dlinear::test::tiles {

using batch::HeadPass;

// The rows of the narrow tiles, in TileSet::narrow's order.
inline constexpr std::size_t NARROW_ROWS[] = {3, 4, 5};

struct TileSet {
  std::size_t lanes;
  std::size_t pair_outputs;          // output steps per pair tile
  std::size_t chunk_outputs;         // per whole-chunk tile; 0: the trait has none
  std::size_t forecast_line_floats;  // a forecast line: one output step of a chunk's rows
  std::size_t chunk_rows;            // rows of a chunk: its row vectors x lanes
  std::size_t column_floats;         // a column group: lanes output steps x every input step
  std::size_t narrow_vectors[3];     // column groups per narrow tile of NARROW_ROWS rows
  void (*pair)(const float* rows, const float* panel, const float* bias, float* out_low, float* out_high,
               HeadPass pass);
  void (*chunk)(const float* rows, const float* panel, std::size_t first, const float* bias, float* out, HeadPass pass);
  void (*narrow[3])(const float* rows, std::size_t stride, const float* columns, const float* bias, float* out,
                    HeadPass pass);
};

}  // namespace zarn::dlinear::test::tiles
