// Models of any shape: the generalised scalar reference against the built-in
// models' reference and hand-worked cases, the shapes the engine refuses, and
// every kernel's forecasts against the reference, bit for bit.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "buffers/kernel_scratch.hpp"
#include "dispatch/kernel_choice.hpp"
#include "model/model_engine.hpp"
#include "model/packed_tensors.hpp"
#include "model/predict_range.hpp"
#include "reference/model_reference.hpp"
#include "reference/reference_scalar.hpp"
#include "test_support.hpp"

namespace zarn::dlinear::test {
namespace {

// A model's tensors with their own storage.
struct ShapedTensors {
  std::vector<float> weight[2], bias[2];
  ModelTensors view() const {
    return ModelTensors{{{weight[0].data(), bias[0].data()}, {weight[1].data(), bias[1].data()}}};
  }
};

enum class Weights { Finite, WithSpecials };

// N(0, 0.05) weights and biases; WithSpecials: one weight in 200 a NaN (of
// several payloads) or an infinity, which a NaN input must still win against.
ShapedTensors random_tensors(const ModelShape& shape, std::uint32_t seed, Weights kind = Weights::Finite) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> value(0.0f, 0.05f);
  std::uniform_int_distribution<int> rare(0, 199);
  const float specials[] = {std::bit_cast<float>(0x7fc00001u), std::bit_cast<float>(0xffa00002u),
                            std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
  ShapedTensors t;
  for (std::size_t head = 0; head < shape.head_kinds(); ++head) {
    t.weight[head].resize(shape.head_count() * shape.pred_len * shape.seq_len);
    t.bias[head].resize(shape.head_count() * shape.pred_len);
    for (float& w : t.weight[head]) {
      w = value(rng);
      if (kind == Weights::WithSpecials && rare(rng) == 0) w = specials[rare(rng) % 4];
    }
    for (float& b : t.bias[head]) b = value(rng);
  }
  return t;
}

// n windows of N(0, 1), one value in 50 an IEEE special value.
std::vector<float> shaped_windows(const ModelShape& shape, std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::uniform_int_distribution<int> percent(0, 49);
  std::vector<float> x(n * shape.seq_len * shape.channels);
  for (float& v : x) v = percent(rng) == 0 ? special_value(rng) : normal(rng);
  return x;
}

std::vector<float> reference_of(const ModelShape& shape, const ModelTensors& tensors, const std::vector<float>& x) {
  const std::size_t input = shape.seq_len * shape.channels;
  const std::size_t output = shape.pred_len * shape.channels;
  const std::size_t n = x.size() / input;
  std::vector<float> y(n * output);
  for (std::size_t w = 0; w < n; ++w) forward_reference(shape, tensors, x.data() + w * input, y.data() + w * output);
  return y;
}

TEST(ModelReference, GivesTheBuiltInModelsBytes) {
  const ModelShape shape{Variant::DLinear, SEQ_LEN, PRED_LEN, CHANNELS, false, KERNEL_SIZE};
  const std::vector<float> x = flavoured_batch(7, 12);
  for (const DatasetModule& module : MODULES) {
    // The built-in tables are input-step-major; training's layout is [out][in].
    ShapedTensors t;
    const float* weights[2] = {module.tables.seasonal_weight, module.tables.trend_weight};
    const float* biases[2] = {module.tables.seasonal_bias, module.tables.trend_bias};
    for (std::size_t kind = 0; kind < 2; ++kind) {
      t.weight[kind].resize(WEIGHT_LEN);
      for (std::size_t o = 0; o < PRED_LEN; ++o) {
        for (std::size_t s = 0; s < SEQ_LEN; ++s) t.weight[kind][o * SEQ_LEN + s] = weights[kind][s * PRED_LEN + o];
      }
      t.bias[kind].assign(biases[kind], biases[kind] + PRED_LEN);
    }
    std::vector<float> expected(x.size() / INPUT * OUTPUT);
    for (std::size_t w = 0; w < x.size() / INPUT; ++w) {
      forward_reference_scalar(module.tables, x.data() + w * INPUT, expected.data() + w * OUTPUT);
    }
    EXPECT_EQ(bit_difference(expected, reference_of(shape, t.view(), x)), "") << module.name;
  }
}

// Small exact cases worked by hand: every value below is exact in float, so
// the expected forecasts hold for the one order and the arithmetic alone.
struct HandCase {
  const char* what;
  ModelShape shape;
  std::vector<float> weight[2], bias[2];
  std::vector<float> x, expected;
};

TEST(ModelReference, MatchesHandWorkedCases) {
  const HandCase cases[] = {
      // acc = 5 * 2 + 7 * 3, then the bias.
      {"Linear", {Variant::Linear, 2, 1, 1, false, 25}, {{2, 3}, {}}, {{1}, {}}, {5, 7}, {32}},
      // x - last = (-2, 0): -2 * 2 + 0 * 3 = -4, + 1 = -3, + last 7 = 4.
      {"NLinear", {Variant::NLinear, 2, 1, 1, false, 25}, {{2, 3}, {}}, {{1}, {}}, {5, 7}, {4}},
      // k 1: the trend is the series, the seasonal part 0: 0 + (5 * 3 + 1) = 16.
      {"DLinear k 1", {Variant::DLinear, 1, 1, 1, false, 1}, {{2}, {3}}, {{0}, {1}}, {5}, {16}},
      // k 5 > L 1: all five terms are the padding's copies of step 0, 5 * 6 / 5 = 6.
      {"DLinear k > L", {Variant::DLinear, 1, 1, 1, false, 5}, {{2}, {3}}, {{0}, {1}}, {6}, {19}},
      // k 3 over (3, 9, 0): padded 3 3 9 0 0, trends 5, 4, 3, seasonal -2, 5, -3.
      // Two outputs: seasonal weights (1, 1, 1) and (0, 0, 2), trend (1, 0, 0) and (0, 1, 0).
      {"DLinear k 3, H 2",
       {Variant::DLinear, 3, 2, 1, false, 3},
       {{1, 1, 1, 0, 0, 2}, {1, 0, 0, 0, 1, 0}},
       {{0, 0}, {0, 0}},
       {3, 9, 0},
       {0 + 5, -6 + 4}},
      // Two channels, each its own head: channel 0 doubles its step, channel 1 triples it and adds 1.
      {"Linear per channel", {Variant::Linear, 1, 1, 2, true, 25}, {{2, 3}, {}}, {{0, 1}, {}}, {4, 5}, {8, 16}},
      // Shared heads: both channels through the same one.
      {"Linear shared", {Variant::Linear, 1, 1, 2, false, 25}, {{2}, {}}, {{1}, {}}, {4, 5}, {9, 11}},
  };
  for (const HandCase& c : cases) {
    const ModelTensors tensors{{{c.weight[0].data(), c.bias[0].data()}, {c.weight[1].data(), c.bias[1].data()}}};
    std::vector<float> y(c.expected.size());
    forward_reference(c.shape, tensors, c.x.data(), y.data());
    EXPECT_EQ(y, c.expected) << c.what;
  }
}

TEST(ModelReference, StartsFromPlusZeroAndPassesNaNPayloads) {
  // -0 x 1 = -0, and +0 + -0 = +0 before the bias -0 is added: a sum that
  // started from its first product would end at -0.
  const ModelShape linear{Variant::Linear, 1, 1, 1, false, 25};
  const float one[] = {1.0f}, minus_zero[] = {-0.0f};
  float y = 1.0f;
  forward_reference(linear, ModelTensors{{{one, minus_zero}, {}}}, minus_zero, &y);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(y), 0x00000000u);
  // A signalling NaN's payload comes through, quieted.
  const float half[] = {0.5f};
  const float nan = std::bit_cast<float>(0x7f812345u);
  forward_reference(linear, ModelTensors{{{one, half}, {}}}, &nan, &y);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(y), 0x7fc12345u);
}

TEST(ShapeRefusal, NamesWhatTheEngineCannotRun) {
  struct Case {
    ModelShape shape;
    const char* refusal;
  };
  const std::size_t huge = std::size_t{1} << 40;
  const Case cases[] = {
      {{Variant::DLinear, 336, 96, 7, false, 25}, ""},
      {{Variant::DLinear, 1, 720, 321, true, 25}, ""},
      {{Variant::DLinear, 3, 1, 1, false, 1}, ""},
      {{Variant::NLinear, 5, 5, 5, false, 24}, ""},  // k is DLinear's only
      {{static_cast<Variant>(3), 5, 5, 5, false, 25}, "unknown variant"},
      {{Variant::Linear, 0, 5, 5, false, 25}, "input length 0"},
      {{Variant::Linear, 5, 0, 5, false, 25}, "horizon 0"},
      {{Variant::Linear, 5, 5, 0, false, 25}, "0 channels"},
      {{Variant::DLinear, 5, 5, 5, false, 24}, "even moving-average length 24"},
      {{Variant::DLinear, 5, 5, 5, false, 0}, "even moving-average length 0"},
      {{Variant::Linear, huge, huge, 1, false, 25}, "sizes too large to address"},
      {{Variant::Linear, 1, 1, huge << 20, false, 25}, "sizes too large to address"},
      {{Variant::DLinear, 5, 5, 5, false, ~std::size_t{0}}, "sizes too large to address"},
  };
  for (const Case& c : cases) EXPECT_EQ(shape_refusal(c.shape), c.refusal);
}

TEST(FactoryShaped, RefusesBadRequestsWithTheirReason) {
  const ModelShape shape{Variant::DLinear, 4, 2, 1, false, 3};
  const ShapedTensors t = random_tensors(shape, 1);
  EXPECT_FALSE(build_shaped_model(shape, t.view(), 0, "").predictor);
  EXPECT_EQ(build_shaped_model(shape, t.view(), 0, "").failure, "");
  ModelShape even = shape;
  even.kernel_size = 4;
  EXPECT_EQ(build_shaped_model(even, t.view(), 1, "").failure, "cannot run this model: even moving-average length 4");
  ModelTensors missing = t.view();
  missing.head[1].bias = nullptr;
  EXPECT_EQ(build_shaped_model(shape, missing, 1, "").failure, "cannot run this model: a tensor is missing");
  EXPECT_NE(build_shaped_model(shape, t.view(), 1, "no_such_kernel").failure.find("unknown kernel"), std::string::npos);
  EXPECT_NE(build_shaped_model(shape, t.view(), 1, "", "x").failure, "");
  // Linear needs no second head.
  const ModelShape linear{Variant::Linear, 4, 2, 1, false, 25};
  const ShapedTensors linear_tensors = random_tensors(linear, 2);
  ModelTensors one_head = linear_tensors.view();
  one_head.head[1] = {};
  EXPECT_EQ(build_shaped_model(linear, one_head, 1, "").failure, "");
}

TEST(PredictShaped, GivesTheReferenceBytesAndCopiesTheTensors) {
  const ModelShape shape{Variant::DLinear, 13, 5, 3, true, 7};
  ShapedTensors t = random_tensors(shape, 3);
  const std::vector<float> x = shaped_windows(shape, 9, 4);
  const std::vector<float> expected = reference_of(shape, t.view(), x);
  for (std::uint64_t threads : {1, 3}) {
    ShapedTensors scribbled = t;
    FactoryResult built = build_shaped_model(shape, scribbled.view(), threads, "");
    ASSERT_TRUE(built.predictor) << built.failure;
    for (auto& w : scribbled.weight) std::fill(w.begin(), w.end(), 9.0f);
    std::vector<float> y(expected.size());
    built.predictor->predict(x, y);
    EXPECT_EQ(bit_difference(expected, y), "") << threads << " threads";
  }
}

constexpr std::uint32_t GUARD_BITS = 0x7fa5a5a5u;  // a signalling NaN no computation yields
constexpr std::size_t GUARD = 16;                  // floats of guard on either side of y

// The shapes the kernels must cover: L from 1 up, k = 1 and k > L, H = 1 and
// 720, C = 1 and 321, each variant, shared and per-channel heads, H and L no
// multiple of any vector width, and the built-in shape itself (through its
// compiled instance) with tensors of its own. Each runs over batches of 1
// window, of a few, and of more than two chunks at every width.
struct Config {
  ModelShape shape;
  Weights weights;
  std::size_t windows[3];
};
const Config CONFIGS[] = {
    {{Variant::Linear, 1, 1, 1, false, 25}, Weights::Finite, {1, 5, 250}},
    {{Variant::DLinear, 1, 3, 1, true, 1}, Weights::Finite, {1, 7, 250}},
    {{Variant::DLinear, 5, 7, 3, true, 25}, Weights::Finite, {1, 9, 70}},
    {{Variant::NLinear, 13, 720, 2, false, 25}, Weights::Finite, {1, 3, 60}},
    {{Variant::DLinear, 96, 96, 7, false, 25}, Weights::Finite, {1, 17, 37}},
    // Seven channels, as the built-in models have, at other shapes: whole
    // windows a chunk, copied in and out as the built-in models' are.
    {{Variant::NLinear, 13, 5, 7, false, 25}, Weights::Finite, {1, 9, 41}},
    {{Variant::Linear, 1, 1, 7, false, 25}, Weights::WithSpecials, {1, 8, 40}},
    {{Variant::DLinear, 5, 3, 7, false, 25}, Weights::Finite, {2, 16, 35}},
    {{Variant::DLinear, 100, 30, 21, false, 13}, Weights::WithSpecials, {1, 2, 13}},
    {{Variant::DLinear, 37, 13, 321, false, 7}, Weights::Finite, {1, 2, 3}},
    {{Variant::NLinear, 20, 5, 321, true, 25}, Weights::WithSpecials, {1, 2, 40}},
    {{Variant::Linear, 336, 96, 7, true, 25}, Weights::Finite, {1, 3, 33}},
    {{Variant::DLinear, 336, 96, 7, false, 25}, Weights::WithSpecials, {1, 15, 33}},
    {{Variant::DLinear, 24, 720, 1, true, 3}, Weights::Finite, {1, 16, 33}},
    {{Variant::DLinear, 49, 1, 5, false, 99}, Weights::Finite, {1, 4, 30}},
    {{Variant::NLinear, 30, 17, 9, true, 25}, Weights::Finite, {1, 6, 37}},
    {{Variant::DLinear, 7, 20, 4, true, 25}, Weights::Finite, {2, 19, 35}},
    {{Variant::NLinear, 11, 193, 5, true, 25}, Weights::Finite, {1, 3, 30}},
    {{Variant::Linear, 9, 200, 70, true, 25}, Weights::Finite, {1, 2, 17}},
    // Per channel over a short horizon with channels in several blocks, their
    // steps read ahead, and groups of windows left part full.
    {{Variant::DLinear, 45, 31, 70, true, 9}, Weights::WithSpecials, {1, 5, 21}},
    // Per channel with weights (17 MB) past the size from which a group
    // takes twice the windows: a full such group and a part-full one.
    {{Variant::DLinear, 24, 17, 2800, true, 5}, Weights::Finite, {1, 5, 37}},
};

std::string describe(const ModelShape& s) {
  const char* variant = s.variant == Variant::DLinear   ? "DLinear"
                        : s.variant == Variant::NLinear ? "NLinear"
                                                        : "Linear";
  return std::string(variant) + " L " + std::to_string(s.seq_len) + " H " + std::to_string(s.pred_len) + " C " +
         std::to_string(s.channels) + (s.individual ? " per channel" : " shared") + " k " +
         std::to_string(s.kernel_size);
}

const BatchKernel& kernel_named(std::string_view name) {
  const BatchKernel* kernel = find_kernel(name);
  if (kernel == nullptr) std::abort();
  return *kernel;
}

class ShapedKernel : public testing::TestWithParam<std::string_view> {};

TEST_P(ShapedKernel, EveryShapeGivesTheReferenceBytesAndWritesNothingElse) {
  const BatchKernel& kernel = kernel_named(GetParam());
  ZARN_SKIP_UNLESS_RUNS_HERE(kernel);
  std::uint32_t seed = 11;
  for (const Config& config : CONFIGS) {
    const ModelShape& shape = config.shape;
    const ShapedTensors t = random_tensors(shape, ++seed, config.weights);
    const PackedTensors packed = PackedTensors::pack(shape, t.view(), kernel.pass->lanes());
    const ScratchBlock scratch = ScratchBlock::allocate(kernel.pass->shaped_scratch_bytes(shape));
    for (const std::size_t n : config.windows) {
      const std::vector<float> x = shaped_windows(shape, n, ++seed);
      const std::vector<float> expected = reference_of(shape, t.view(), x);
      std::vector<float> y(expected.size() + 2 * GUARD, std::bit_cast<float>(GUARD_BITS));
      kernel.pass->forward_shaped(packed.tables(), x.data(), y.data() + GUARD, n, false, scratch.get());
      const std::vector<float> got(y.begin() + GUARD, y.end() - GUARD);
      EXPECT_EQ(bit_difference(expected, got), "") << describe(shape) << ", " << n << " windows";
      for (std::size_t g = 0; g < GUARD; ++g) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(y[g]), GUARD_BITS) << describe(shape) << ": write before y";
        EXPECT_EQ(std::bit_cast<std::uint32_t>(y[y.size() - 1 - g]), GUARD_BITS) << describe(shape) << ": write past y";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKernel, ShapedKernel, testing::ValuesIn(kernel_names()),
                         [](const auto& info) { return std::string(info.param); });

class PredictShapedKernel : public testing::TestWithParam<std::string_view> {};

// Thread counts and batch splits: batches around the pool's grain and the
// chunk, split over 1 to 4 threads, give the one-call reference bytes.
TEST_P(PredictShapedKernel, EveryThreadCountAndBatchSplitGivesTheReferenceBytes) {
  const BatchKernel& kernel = kernel_named(GetParam());
  ZARN_SKIP_UNLESS_RUNS_HERE(kernel);
  // Batches of fewer windows than threads are cut further: by output steps
  // (shared heads over more than one slice's steps) or by channels.
  const struct {
    ModelShape shape;
    Weights weights;
  } models[] = {{{Variant::DLinear, 30, 17, 5, false, 9}, Weights::Finite},
                {{Variant::NLinear, 11, 40, 3, true, 25}, Weights::Finite},
                {{Variant::DLinear, 9, 200, 11, true, 5}, Weights::WithSpecials},
                {{Variant::Linear, 5, 3, 1, false, 25}, Weights::Finite},
                {{Variant::DLinear, 20, 150, 3, false, 7}, Weights::WithSpecials},
                {{Variant::NLinear, 13, 97, 2, false, 25}, Weights::Finite}};
  for (const auto& [shape, weights] : models) {
    const ShapedTensors t = random_tensors(shape, 5, weights);
    const std::size_t grain = predict_grain(kernel, shape);
    const std::size_t chunk = 2 * grain;
    const std::vector<float> x = shaped_windows(shape, 3 * chunk + 5, 6);
    const std::vector<float> expected = reference_of(shape, t.view(), x);
    for (const std::uint64_t threads : {1, 2, 4, 8}) {
      FactoryResult built = build_shaped_model(shape, t.view(), threads, kernel.name);
      ASSERT_TRUE(built.predictor) << built.failure;
      for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{3}, grain - 1 + (grain == 1), grain + 1,
                                  chunk, 2 * chunk + 1, 3 * chunk + 5}) {
        const std::size_t in = n * shape.seq_len * shape.channels;
        const std::size_t out = n * shape.pred_len * shape.channels;
        std::vector<float> y(out);
        built.predictor->predict(std::span<const float>(x.data(), in), y);
        EXPECT_EQ(bit_difference(std::span<const float>(expected.data(), out), y), "")
            << describe(shape) << ", " << threads << " threads, " << n << " windows";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKernel, PredictShapedKernel, testing::ValuesIn(kernel_names()),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace zarn::dlinear::test
