// Single-thread throughput of models of the shapes users train, each beside
// the limit probe for its own operation mix (mix_probe.hpp): windows/s and
// "of_limit", for the kernel this processor runs by default. One benchmark
// per variant, head layout, L, H and C: BM_Shape/<variant>/<heads>/L:../H:../C:..

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/model_shape.hpp"
#include "dispatch/kernel_choice.hpp"
#include "mix_probe.hpp"
#include "model/model_engine.hpp"
#include "shape_mix.hpp"

namespace zarn::bench {
namespace {

using dlinear::ModelShape;
using dlinear::Variant;

const long SEQ_LENS[] = {96, 336, 720};
const long PRED_LENS[] = {96, 192, 336, 720};
const long CHANNEL_COUNTS[] = {7, 21, 321};
constexpr struct {
  Variant variant;
  const char* name;
} VARIANTS[] = {{Variant::DLinear, "DLinear"}, {Variant::NLinear, "NLinear"}, {Variant::Linear, "Linear"}};

// The per-channel models whose tensors outgrow a sensible benchmark (over a
// gigabyte packed) are left out: C 321 with L x H above 96 x 336.
bool measured(bool individual, long L, long H, long C) { return !(individual && C == 321 && L * H > 96 * 336); }

struct Model {
  std::unique_ptr<Predictor> predictor;
  std::vector<float> x, y;
  std::size_t windows;
};

// Enough windows for a call of about 50 million products, and with a head
// per channel at least 128 (each channel's rows are its windows, and a
// channel's weights are read once per call for all of them).
Model make_model(const ModelShape& shape, const dlinear::BatchKernel& kernel) {
  std::mt19937 rng(7);
  std::normal_distribution<float> weight(0.0f, 0.05f), value(0.0f, 1.0f);
  const std::size_t head_floats = shape.head_count() * shape.pred_len * shape.seq_len;
  std::vector<float> w[2], b[2];
  for (std::size_t kind = 0; kind < shape.head_kinds(); ++kind) {
    w[kind].resize(head_floats);
    b[kind].resize(shape.head_count() * shape.pred_len);
    for (float& v : w[kind]) v = weight(rng);
    for (float& v : b[kind]) v = weight(rng);
  }
  const dlinear::ModelTensors tensors{{{w[0].data(), b[0].data()}, {w[1].data(), b[1].data()}}};
  Model model;
  model.predictor = dlinear::build_shaped_model(shape, tensors, 1, kernel.name).predictor;
  const double products = scalar_mix(shape).mul;
  model.windows = std::max<std::size_t>(shape.individual ? 128 : 1, static_cast<std::size_t>(5e7 / products));
  model.x.resize(model.windows * shape.seq_len * shape.channels);
  for (float& v : model.x) v = value(rng);
  model.y.resize(model.windows * shape.pred_len * shape.channels);
  return model;
}

const dlinear::BatchKernel& default_kernel() {
  std::string error;
  return *dlinear::choose_kernel("", error);
}

void shape_benchmark(benchmark::State& state, ModelShape shape) {
  const dlinear::BatchKernel& kernel = default_kernel();
  Model model = make_model(shape, kernel);
  if (!model.predictor) {
    state.SkipWithError("the model cannot be built");
    return;
  }
  const int bits = static_cast<int>(kernel.pass->vector_bits);
  // The probe runs the same windows' worth after every call, timed the same
  // way: like against like, whatever the machine's speed does meanwhile.
  InterleavedProbe probe(bits, vector_mix(shape, bits), static_cast<long>(model.windows));
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    model.predictor->predict(model.x, model.y);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(elapsed.count());
    seconds += elapsed.count();
    benchmark::DoNotOptimize(model.y.data());
    benchmark::ClobberMemory();
    probe.run_slice();
  }
  const double windows_per_s = static_cast<double>(model.windows) * static_cast<double>(state.iterations()) / seconds;
  const double limit = probe.windows_per_second();
  state.counters["windows_per_s"] = windows_per_s;
  state.counters["limit_windows_per_s"] = limit;
  state.counters["of_limit"] = windows_per_s / limit;
}

void register_all() {
  benchmark::AddCustomContext("default_kernel", std::string(default_kernel().name));
  for (const auto& variant : VARIANTS) {
    for (const bool individual : {false, true}) {
      for (const long L : SEQ_LENS) {
        for (const long H : PRED_LENS) {
          for (const long C : CHANNEL_COUNTS) {
            if (!measured(individual, L, H, C)) continue;
            const ModelShape shape{variant.variant,
                                   static_cast<std::size_t>(L),
                                   static_cast<std::size_t>(H),
                                   static_cast<std::size_t>(C),
                                   individual,
                                   25};
            const std::string name = std::string("BM_Shape/") + variant.name +
                                     (individual ? "/per_channel" : "/shared") + "/L:" + std::to_string(L) +
                                     "/H:" + std::to_string(H) + "/C:" + std::to_string(C);
            benchmark::RegisterBenchmark(name.c_str(), shape_benchmark, shape)->UseManualTime();
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace zarn::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zarn::bench::register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
