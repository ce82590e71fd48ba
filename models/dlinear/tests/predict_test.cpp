// Batch prediction through the Predictor the factory builds: dispatch, slots,
// independence from the thread count, repeatability and the precondition.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "dispatch/kernel_choice.hpp"
#include "model/dlinear_model.hpp"
#include "model/predict_range.hpp"
#include "model/registry.hpp"
#include "test_support.hpp"

namespace zarn::dlinear::test {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// A NaN no forecast of these batches can produce, to see unwritten floats.
constexpr std::uint32_t UNWRITTEN = 0xffffffffu;

std::unique_ptr<Predictor> make(std::string_view name, std::uint64_t threads) {
  FactoryResult result = factory(name, threads);
  if (result.predictor == nullptr) ADD_FAILURE() << "factory refused " << name << " with " << threads << " threads";
  return std::move(result.predictor);
}

std::vector<float> predict_fresh(const Predictor& model, const std::vector<float>& x) {
  std::vector<float> y(x.size() / INPUT * OUTPUT, std::bit_cast<float>(UNWRITTEN));
  model.predict(x, y);
  return y;
}

TEST(Predict, EachDatasetRunsItsOwnForwardIntoItsOwnSlots) {
  const std::vector<float> x = random_batch(3, 9);
  for (const DatasetModule& module : MODULES) {
    for (std::uint64_t threads : {1u, 3u}) {
      const std::vector<float> y = predict_fresh(*make(module.name, threads), x);
      for (std::size_t i = 0; i < 9; ++i) {
        const std::vector<float> expected =
            reference_forecast(module.tables, std::span<const float>(x).subspan(i * INPUT, INPUT));
        ASSERT_EQ(bit_difference(expected, std::span<const float>(y).subspan(i * OUTPUT, OUTPUT)), "")
            << module.name << ", " << threads << " threads, window " << i;
      }
    }
  }
}

TEST(Predict, ForecastsDoNotDependOnTheThreadCount) {
  const std::vector<float> x = random_batch(7, 37);
  const std::vector<float> single = predict_fresh(*make("ETTm2", 1), x);
  for (std::size_t i = 0; i < single.size(); ++i) {
    ASSERT_NE(std::bit_cast<std::uint32_t>(single[i]), UNWRITTEN) << "float " << i << " not written";
    const bool sprinkled_window = (i / OUTPUT) % 4 == 3;  // may hold NaN and so forecast NaN
    if (!sprinkled_window) {
      ASSERT_FALSE(std::isnan(single[i])) << "float " << i;
    }
  }
  for (std::uint64_t threads : {2u, 3u, 8u}) {
    EXPECT_EQ(bit_difference(single, predict_fresh(*make("ETTm2", threads), x)), "") << threads << " threads";
  }
  const std::vector<float> few(x.begin(), x.begin() + 3 * INPUT);
  EXPECT_EQ(bit_difference(std::span<const float>(single).first(3 * OUTPUT), predict_fresh(*make("ETTm2", 16), few)),
            "")
      << "16 threads, 3 windows";
}

TEST(Predict, RepeatedCallsRecomputeTheSameBytes) {
  const std::vector<float> x = random_batch(9, 20);
  for (std::uint64_t threads : {1u, 4u}) {
    const auto model = make("ETTh2", threads);
    std::vector<float> y = predict_fresh(*model, x);
    const std::vector<float> first = y;
    for (int call = 0; call < 3; ++call) {
      std::fill(y.begin(), y.end(), std::bit_cast<float>(UNWRITTEN));
      model->predict(x, y);
      ASSERT_EQ(std::memcmp(first.data(), y.data(), y.size() * sizeof(float)), 0)
          << threads << " threads, call " << call + 2;
    }
  }
}

// The benchmark's small batches on many threads: a batch of one grain or less
// (one window included) runs on one worker, wakes no other and gives the
// single-thread bytes, call after call.
TEST(Predict, SmallBatchesOnManyThreadsWakeNoHelper) {
  const auto model = make("ETTh1", 256);
  const auto& pooled = dynamic_cast<const DLinearModel&>(*model);
  ASSERT_NE(pooled.pool(), nullptr);
  const std::size_t grain = predict_grain(pooled.kernel());
  const std::vector<float> x = random_batch(11, grain);
  const std::vector<float> single = predict_fresh(*make("ETTh1", 1), x);
  ASSERT_TRUE(wait_until_asleep(*pooled.pool(), 10s));
  const WorkerPool::Probe before = pooled.pool()->probe();
  for (std::size_t windows = 1; windows <= grain; ++windows) {
    const std::span<const float> part(x.data(), windows * INPUT);
    std::vector<float> y(windows * OUTPUT);
    for (int call = 0; call < 20; ++call) {
      model->predict(part, y);
      ASSERT_EQ(bit_difference(std::span<const float>(single).first(y.size()), y), "") << windows << " windows";
    }
  }
  const WorkerPool::Probe after = pooled.pool()->probe();
  EXPECT_EQ(after.helper_wakeups - before.helper_wakeups, 0u);
  EXPECT_EQ(after.helper_joins - before.helper_joins, 0u);
}

// An empty batch writes nothing, around its empty spans either, and leaves
// the model (and its pool, which ran the empty job) ready for the next call.
TEST(Predict, EmptyBatchWritesNothingAndLeavesTheModelReady) {
  const std::vector<float> x = random_batch(5, 2);
  const DatasetModule& module = MODULES[0];
  for (std::uint64_t threads : {1u, 2u, 8u}) {
    const auto model = make(module.name, threads);
    std::vector<float> guard(16, std::bit_cast<float>(UNWRITTEN));
    for (int call = 0; call < 3; ++call) {
      model->predict(std::span<const float>(x).first(0), std::span<float>(guard).subspan(8, 0));
    }
    for (const float g : guard) ASSERT_EQ(std::bit_cast<std::uint32_t>(g), UNWRITTEN) << threads << " threads";
    const std::vector<float> y = predict_fresh(*model, x);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(bit_difference(reference_forecast(module.tables, std::span<const float>(x).subspan(i * INPUT, INPUT)),
                               std::span<const float>(y).subspan(i * OUTPUT, OUTPUT)),
                "")
          << threads << " threads, window " << i;
    }
  }
}

// Every kernel this processor runs, on the calling thread and on pools of
// several sizes, over batches that split into full and partial chunks of 8
// and 16 windows: the bytes of the scalar reference each time.
class PredictKernel : public testing::TestWithParam<std::string_view> {};

TEST_P(PredictKernel, EveryBatchSplitMatchesTheReference) {
  const BatchKernel* kernel = find_kernel(GetParam());
  ASSERT_NE(kernel, nullptr);
  ZARN_SKIP_UNLESS_RUNS_HERE(*kernel);
  const DatasetModule& module = MODULES[1];
  const std::vector<float> x = random_batch(11, 83);
  std::vector<float> expected;
  for (std::size_t i = 0; i < 83; ++i) {
    const std::vector<float> one =
        reference_forecast(module.tables, std::span<const float>(x).subspan(i * INPUT, INPUT));
    expected.insert(expected.end(), one.begin(), one.end());
  }
  for (const std::size_t n : {1u, 13u, 40u, 83u}) {
    const std::vector<float> batch(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n * INPUT));
    for (const std::uint64_t threads : {1u, 2u, 3u, 8u}) {
      FactoryResult built = build_model(module.name, threads, kernel->name);
      ASSERT_NE(built.predictor, nullptr) << built.failure;
      EXPECT_EQ(
          bit_difference(std::span<const float>(expected).first(n * OUTPUT), predict_fresh(*built.predictor, batch)),
          "")
          << n << " windows, " << threads << " threads";
    }
  }
}

// Several threads calling one model at once, with and without a pool: each
// call's forecasts are those of its own batch alone (the thread sanitizer
// sees any scratch two calls share unguarded).
TEST_P(PredictKernel, ConcurrentCallersOfOneModelEachGetTheirOwnForecasts) {
  const BatchKernel* kernel = find_kernel(GetParam());
  ASSERT_NE(kernel, nullptr);
  ZARN_SKIP_UNLESS_RUNS_HERE(*kernel);
  constexpr std::size_t CALLERS = 3;
  const std::size_t windows[CALLERS] = {1, 9, 24};
  for (const std::uint64_t threads : {1u, 3u}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    FactoryResult built = build_model("ETTm1", threads, kernel->name);
    ASSERT_NE(built.predictor, nullptr) << built.failure;
    const Predictor& model = *built.predictor;
    std::vector<float> batches[CALLERS], expected[CALLERS];
    for (std::size_t c = 0; c < CALLERS; ++c) {
      batches[c] = random_batch(static_cast<std::uint32_t>(20 + c), windows[c]);
      expected[c] = predict_fresh(model, batches[c]);
    }
    std::string differences[CALLERS];
    std::vector<std::thread> callers;
    for (std::size_t c = 0; c < CALLERS; ++c) {
      callers.emplace_back([&, c] {
        std::vector<float> y(expected[c].size());
        for (int call = 0; call < 30 && differences[c].empty(); ++call) {
          model.predict(batches[c], y);
          differences[c] = bit_difference(expected[c], y);
        }
      });
    }
    for (std::thread& caller : callers) caller.join();
    for (std::size_t c = 0; c < CALLERS; ++c) EXPECT_EQ(differences[c], "") << "caller " << c;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKernel, PredictKernel, testing::ValuesIn(kernel_names()),
                         [](const auto& info) { return std::string(info.param); });

TEST(Predict, KernelNamesThatCannotBeRunAreRefusedWithWhatThisProcessorOffers) {
  std::string offered;
  for (const BatchKernel* kernel : batch_kernels()) {
    if (runs_here(*kernel)) offered += (offered.empty() ? "" : ", ") + std::string(kernel->name);
  }
  EXPECT_EQ(build_model("ETTh1", 1, "avx1024").failure,
            "ZARN_KERNEL=avx1024: unknown kernel (this processor offers " + offered + ")");
  EXPECT_EQ(build_model("ETTh1", 4, "AVX2").failure,
            "ZARN_KERNEL=AVX2: unknown kernel (this processor offers " + offered + ")");
  for (const BatchKernel* kernel : batch_kernels()) {
    const FactoryResult built = build_model("ETTh1", 2, kernel->name);
    if (runs_here(*kernel)) {
      EXPECT_NE(built.predictor, nullptr) << kernel->name;
    } else {
      EXPECT_EQ(built.failure, "ZARN_KERNEL=" + std::string(kernel->name) +
                                   ": this processor cannot run it (it offers " + offered + ")");
    }
  }
  // The dataset name is judged first: a bad name is still an unknown dataset.
  const FactoryResult both = build_model("ETTh3", 1, "avx1024");
  EXPECT_EQ(both.predictor, nullptr);
  EXPECT_EQ(both.failure, "");
}

// The default's reason holds on this processor: a processor rule names its
// CPUID family; otherwise every kernel above the default cannot run here, and
// the reason lists what is lacking exactly when there is a kernel above it.
TEST(Predict, TheDefaultKernelsReasonHoldsOnThisProcessor) {
  std::string error;
  const BatchKernel* chosen = choose_kernel("", error);
  ASSERT_NE(chosen, nullptr);
  const std::string reason = default_kernel_reason();
  if (splits_256_bit_operations()) {
    EXPECT_NE(reason.find("family 17h"), std::string::npos) << reason;
    return;
  }
  EXPECT_EQ(reason.find(", not ") != std::string::npos, chosen != batch_kernels().front()) << reason;
  for (const BatchKernel* kernel : batch_kernels()) {
    if (kernel == chosen) break;
    EXPECT_FALSE(runs_here(*kernel)) << kernel->name << " runs here and comes before " << chosen->name;
  }
}

// Kernels are named by instruction set and tile; the names they had before
// (which README and users' scripts name) still choose the same kernel, and
// no name or former name leads to two kernels.
TEST(Predict, KernelsAnswerToTheirNamesAndTheirFormerNames) {
  for (const BatchKernel* kernel : batch_kernels()) {
    EXPECT_EQ(find_kernel(kernel->name), kernel) << kernel->name;
    EXPECT_EQ(find_kernel(kernel->alias), kernel) << kernel->alias;
  }
  struct Former {
    const char* arch;
    std::string_view former, name;
  };
  const Former formers[] = {
      {"x86_64", "avx512", "avx512_pairs"},   {"x86_64", "avx2", "avx2_pairs"},
      {"x86_64", "avx2_chunk", "avx2_chunk"}, {"x86_64", "sse2", "sse2_chunk"},
      {"x86_64", "sse2_pairs", "sse2_pairs"}, {"aarch64", "neon", "neon_pairs"},
      {"any", "portable", "portable"},
  };
#if defined(__x86_64__)
  const std::string_view arch = "x86_64";
#else
  const std::string_view arch = "aarch64";
#endif
  for (const Former& f : formers) {
    const BatchKernel* kernel = find_kernel(f.former);
    if (f.arch != arch && std::string_view(f.arch) != "any") {
      EXPECT_EQ(kernel, nullptr) << f.former;
      continue;
    }
    ASSERT_NE(kernel, nullptr) << f.former;
    EXPECT_EQ(kernel->name, f.name);
    const FactoryResult built = build_model("ETTh1", 1, f.former);
    EXPECT_EQ(built.predictor != nullptr, runs_here(*kernel)) << f.former << ": " << built.failure;
  }
}

struct BadLengths {
  std::size_t x, y;
};

TEST(PredictDeathTest, LengthsThatBreakThePreconditionAreFatal) {
  const BadLengths cases[] = {
      {INPUT, OUTPUT - 1}, {INPUT, OUTPUT + 1}, {INPUT + 1, OUTPUT}, {0, OUTPUT}, {2 * INPUT, OUTPUT}};
  const std::vector<float> x(2 * INPUT + 1, 0.5f);
  std::vector<float> y(2 * OUTPUT + 1, 0.0f);
  for (std::uint64_t threads : {1u, 2u}) {
    const auto model = make("ETTh1", threads);
    for (const BadLengths& c : cases) {
      EXPECT_DEATH(model->predict(std::span<const float>(x).first(c.x), std::span<float>(y).first(c.y)),
                   HasSubstr("assertion failed: x.len() % INPUT == 0 && y.len() == x.len() / INPUT * OUTPUT\n"))
          << "x " << c.x << ", y " << c.y << ", " << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace zarn::dlinear::test
