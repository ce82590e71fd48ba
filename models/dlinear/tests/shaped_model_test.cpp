// Models of any shape: the generalised scalar reference against the built-in
// models' reference and hand-worked cases, the shapes the engine refuses, and
// every kernel's forecasts against the reference, bit for bit.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "model/model_engine.hpp"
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

ShapedTensors random_tensors(const ModelShape& shape, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> value(0.0f, 0.05f);
  ShapedTensors t;
  for (std::size_t kind = 0; kind < shape.head_kinds(); ++kind) {
    t.weight[kind].resize(shape.head_count() * shape.pred_len * shape.seq_len);
    t.bias[kind].resize(shape.head_count() * shape.pred_len);
    for (float& w : t.weight[kind]) w = value(rng);
    for (float& b : t.bias[kind]) b = value(rng);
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
  ModelTensors one_head = random_tensors(linear, 2).view();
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

}  // namespace
}  // namespace zarn::dlinear::test
