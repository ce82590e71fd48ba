// Each head microkernel of each kernel this processor runs (pair tile,
// whole-chunk tile, narrow tiles of 3, 4 and 5 rows) against a scalar tile,
// bit for bit, the seasonal pass and then the trend pass over it, with every
// float the tile must not write checked untouched: a wrong bit names one tile
// of one trait.

#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "batch/batch_layout.hpp"
#include "buffers/kernel_scratch.hpp"
#include "core/kernels.hpp"
#include "dispatch/kernel_choice.hpp"
#include "test_support.hpp"
#include "tiles/tile_set.hpp"

// The tile sets of the kernels of the list that have tiles (the generated
// tiles_<isa>.cpp sources define them).
#define ZARN_TILES_PAIRS(...) __VA_ARGS__
#define ZARN_TILES_FED_PAIRS(...) __VA_ARGS__
#define ZARN_TILES_CHUNK(...) __VA_ARGS__
#define ZARN_TILES_WINDOW(...)
#define ZARN_DECLARE_TILES(arch, name, alias, isa, value, pass) \
  ZARN_DLINEAR_IF_##arch(ZARN_TILES_##pass(namespace zarn::dlinear::test::tiles::isa { extern const TileSet pass; }))
ZARN_DLINEAR_KERNELS(ZARN_DECLARE_TILES)
#undef ZARN_DECLARE_TILES

namespace zarn::dlinear::test {
namespace {

using tiles::HeadPass;
using tiles::TileSet;

struct KernelTiles {
  const char* kernel;
  const TileSet* set;
};
#define ZARN_KERNEL_TILES(arch, name, alias, isa, value, pass) \
  ZARN_DLINEAR_IF_##arch(ZARN_TILES_##pass(KernelTiles{#name, &tiles::isa::pass}, ))
constexpr KernelTiles KERNEL_TILES[] = {ZARN_DLINEAR_KERNELS(ZARN_KERNEL_TILES)};
#undef ZARN_KERNEL_TILES

enum class Tile { Pair, Chunk, Narrow3, Narrow4, Narrow5 };
constexpr const char* TILE_NAMES[] = {"pair", "chunk", "narrow3", "narrow4", "narrow5"};

struct TileCase {
  KernelTiles kernel;
  Tile tile;
};

std::vector<TileCase> tile_cases() {
  std::vector<TileCase> cases;
  for (const KernelTiles& kernel : KERNEL_TILES) {
    cases.push_back({kernel, Tile::Pair});
    if (kernel.set->chunk != nullptr) cases.push_back({kernel, Tile::Chunk});
    for (const Tile narrow : {Tile::Narrow3, Tile::Narrow4, Tile::Narrow5}) cases.push_back({kernel, narrow});
  }
  return cases;
}

constexpr std::uint32_t GUARD_BITS = 0x7fa5a5a5u;  // a signalling NaN no computation yields

// 64-byte aligned floats from a seeded generator, for rows, weights, biases
// and the seasonal values the trend pass adds to.
struct Floats {
  explicit Floats(std::size_t count) : block(ScratchBlock::allocate(count * sizeof(float))), size(count) {}
  float* data() const { return static_cast<float*>(block.get()); }
  float& operator[](std::size_t i) const { return data()[i]; }
  std::span<const float> view() const { return {data(), size}; }
  ScratchBlock block;
  std::size_t size;
};

void fill_random(const Floats& values, std::mt19937& random) {
  std::uniform_real_distribution<float> value(-2.0f, 2.0f);
  for (std::size_t i = 0; i < values.size; ++i) values[i] = value(random);
}

void fill_guard(const Floats& values) {
  for (std::size_t i = 0; i < values.size; ++i) values[i] = std::bit_cast<float>(GUARD_BITS);
}

// What one tile computes, one scalar at a time: for each of its rows and
// outputs, the products of the 336 steps summed in ascending order from
// +0.0, then the bias; the trend pass adds that to the seasonal value already
// in its slot, the seasonal value first. row(t, r), weight(t, o), slot(r, o):
// where the tile reads and writes.
template <class Row, class Weight, class Slot>
void scalar_tile(std::size_t rows, std::size_t outputs, Row row, Weight weight, const float* bias, Slot slot,
                 const Floats& out, HeadPass pass) {
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t o = 0; o < outputs; ++o) {
      float sum = 0.0f;
      for (std::size_t t = 0; t < SEQ_LEN; ++t) sum = sum + row(t, r) * weight(t, o);
      const float head = sum + bias[o];
      float& target = out[slot(r, o)];
      target = pass == HeadPass::Trend ? target + head : head;
    }
  }
}

class Tiles : public testing::TestWithParam<TileCase> {};

TEST_P(Tiles, EveryOutputMatchesTheScalarTileAndNothingElseIsWritten) {
  const TileCase& c = GetParam();
  const BatchKernel* kernel = find_kernel(c.kernel.kernel);
  ASSERT_NE(kernel, nullptr);
  ZARN_SKIP_UNLESS_RUNS_HERE(*kernel);
  const TileSet& set = *c.kernel.set;
  const std::size_t L = set.lanes;
  const std::size_t LINE = set.forecast_line_floats;
  std::mt19937 random(static_cast<std::uint32_t>(c.tile) * 977 + static_cast<std::uint32_t>(L));

  // Inputs large enough for any tile: rows of a whole chunk, every weight
  // panel or column group, every output's bias; outputs as a chunk's forecast
  // lines (pair and chunk tiles) or row-major results (narrow tiles).
  Floats rows(SEQ_LEN * set.chunk_rows);
  Floats weights(batch::PANELS * batch::PANEL_FLOATS);
  Floats bias(PRED_LEN);
  for (const Floats* f : {&rows, &weights, &bias}) fill_random(*f, random);
  Floats actual(PRED_LEN * LINE + 8 * PRED_LEN);
  Floats expected(actual.size);
  fill_guard(actual);
  fill_guard(expected);

  for (const HeadPass pass : {HeadPass::Seasonal, HeadPass::Trend}) {
    switch (c.tile) {
      case Tile::Pair: {
        // Two row vectors per step; the outputs of PAIR_PANELS panels.
        set.pair(rows.data(), weights.data(), bias.data(), actual.data(), actual.data() + L, pass);
        scalar_tile(
            2 * L, set.pair_outputs, [&](std::size_t t, std::size_t r) { return rows[t * 2 * L + r]; },
            [&](std::size_t t, std::size_t o) {
              return weights[o / batch::PANEL_OUTPUTS * batch::PANEL_FLOATS + t * batch::PANEL_OUTPUTS +
                             o % batch::PANEL_OUTPUTS];
            },
            bias.data(), [&](std::size_t r, std::size_t o) { return o * LINE + r; }, expected, pass);
        break;
      }
      case Tile::Chunk: {
        // Every row of a chunk; the last outputs of one panel.
        const std::size_t first = batch::PANEL_OUTPUTS - set.chunk_outputs;
        set.chunk(rows.data(), weights.data(), first, bias.data(), actual.data(), pass);
        scalar_tile(
            set.chunk_rows, set.chunk_outputs,
            [&](std::size_t t, std::size_t r) { return rows[t * set.chunk_rows + r]; },
            [&](std::size_t t, std::size_t o) { return weights[t * batch::PANEL_OUTPUTS + first + o]; }, bias.data(),
            [&](std::size_t r, std::size_t o) { return o * LINE + r; }, expected, pass);
        break;
      }
      default: {
        // Rows strided wider than the tile; its column groups' outputs.
        const std::size_t k = static_cast<std::size_t>(c.tile) - static_cast<std::size_t>(Tile::Narrow3);
        const std::size_t stride = 2 * L + 1;
        set.narrow[k](rows.data(), stride, weights.data(), bias.data(), actual.data(), pass);
        scalar_tile(
            tiles::NARROW_ROWS[k], set.narrow_vectors[k] * L,
            [&](std::size_t t, std::size_t r) { return rows[t * stride + r]; },
            [&](std::size_t t, std::size_t o) { return weights[o / L * set.column_floats + t * L + o % L]; },
            bias.data(), [&](std::size_t r, std::size_t o) { return r * PRED_LEN + o; }, expected, pass);
        break;
      }
    }
    EXPECT_EQ(bit_difference(expected.view(), actual.view()), "")
        << c.kernel.kernel << " " << TILE_NAMES[static_cast<int>(c.tile)] << ", "
        << (pass == HeadPass::Seasonal ? "seasonal" : "trend") << " pass";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKernel, Tiles, testing::ValuesIn(tile_cases()), [](const auto& info) {
  return std::string(info.param.kernel.kernel) + "_" + TILE_NAMES[static_cast<int>(info.param.tile)];
});

}  // namespace
}  // namespace zarn::dlinear::test
