// Single-thread microbenchmarks of the forward pass: the per-window baseline
// design, the batched kernel and its two stages, each beside the limit probe
// of its own op mix ("of_limit" = its windows/s over the probe's).

#include <benchmark/benchmark.h>

#include <chrono>
#include <span>
#include <vector>

#include "etth1/model.hpp"
#include "kernels/batch_avx2.hpp"
#include "kernels/chunk_lines_avx2.hpp"
#include "kernels/dataset_batch_tables.hpp"
#include "kernels/decompose_avx2.hpp"
#include "kernels/forward_window.hpp"
#include "kernels/heads_avx2.hpp"
#include "limit_probe.hpp"
#include "synth_windows.hpp"

namespace zarn::bench {
namespace {

using dlinear::INPUT;
using dlinear::OUTPUT;
namespace batch = dlinear::batch;

constexpr std::size_t kMaxWindows = 4096;

const std::vector<float>& input_windows() {
  static const std::vector<float> x = [] {
    std::vector<float> v(kMaxWindows * INPUT);
    synth::synth_windows(kMaxWindows, v.data());
    return v;
  }();
  return x;
}

using Clock = std::chrono::steady_clock;

// Times each iteration on the wall clock (the probe does too) and reports
// windows/s and its ratio to the probe of the same op mix, measured just
// before the run.
template <typename Body>
void run_timed(benchmark::State& state, std::size_t n, const OpMix& mix, Body body) {
  const double limit = limit_windows_per_second(mix);
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = Clock::now();
    body();
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    state.SetIterationTime(elapsed.count());
    seconds += elapsed.count();
  }
  const double windows_per_s = static_cast<double>(n) * static_cast<double>(state.iterations()) / seconds;
  state.counters["windows_per_s"] = windows_per_s;
  state.counters["limit_windows_per_s"] = limit;
  state.counters["of_limit"] = windows_per_s / limit;
}

// The per-window design: one forward call per window, its result copied into
// the window's output slot, as batch prediction does on one thread.
void BM_BaselineWindow(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const float* x = input_windows().data();
  std::vector<float> y(n * OUTPUT);
  run_timed(state, n, kForwardMix, [&] {
    for (std::size_t i = 0; i < n; ++i) {
      const auto r = dlinear::forward_window(dlinear::etth1::TABLES, std::span(x + i * INPUT, INPUT),
                                             SourceLocation::current());
      std::copy(r.data(), r.data() + OUTPUT, y.data() + i * OUTPUT);
    }
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  });
}

void BM_BatchKernel(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<float> y(n * OUTPUT);
  run_timed(state, n, kForwardMix, [&] {
    dlinear::forward_batch_avx2(dlinear::etth1::BATCH_TABLES, input_windows().data(), y.data(), n);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  });
}

// The batch as the worker pool runs it: one kernel call per claimed run, told
// (or not) that the input comes from beyond L2.
void BM_BatchKernelPieces(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto piece = static_cast<std::size_t>(state.range(1));
  const bool prefetch = state.range(2) != 0;
  std::vector<float> y(n * OUTPUT);
  run_timed(state, n, kForwardMix, [&] {
    for (std::size_t start = 0; start < n; start += piece) {
      const std::size_t count = std::min(piece, n - start);
      dlinear::forward_batch_avx2(dlinear::etth1::BATCH_TABLES, input_windows().data() + start * INPUT,
                                  y.data() + start * OUTPUT, count, prefetch);
    }
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  });
}

// Scratch of one chunk, as the batched kernel keeps it.
struct Chunk {
  static constexpr std::size_t kRowFloats = dlinear::SEQ_LEN * batch::kNarrowMaxVectors * batch::kLanes;
  alignas(64) float lines[batch::kInputFloats];
  alignas(64) float seasonal[kRowFloats];
  alignas(64) float trend[kRowFloats];
  alignas(64) float forecast[batch::kForecastFloats];
};

// The row tiles of an n-window batch in the kernel's order (see
// batch_avx2.cpp): chunks of 8 windows, their pair tiles, then either one more
// pair tile shared by the last row vectors of two full chunks, or narrow tiles.
struct TileVisitor {
  virtual void lines(std::size_t start, std::size_t windows) = 0;
  virtual void pair(std::size_t first_vector) = 0;
  virtual void last_vector(std::size_t chunk_of_two) = 0;
  virtual void shared_pair() = 0;
  virtual void narrow(const batch::ChunkPlan& plan) = 0;
  virtual ~TileVisitor() = default;
};

void visit_tiles(std::size_t n, TileVisitor& visit) {
  constexpr std::size_t chunk = batch::kChunkWindows;
  std::size_t start = 0;
  for (; start + dlinear::kWindowTile <= n; start += dlinear::kWindowTile) {
    for (std::size_t c = 0; c < 2; ++c) {
      visit.lines(start + c * chunk, chunk);
      for (std::size_t tile = 0; tile < batch::plan_chunk(chunk).pair_tiles; ++tile) visit.pair(tile * batch::kPairVectors);
      visit.last_vector(c);
    }
    visit.shared_pair();
  }
  for (; start < n; start += chunk) {
    const batch::ChunkPlan plan = batch::plan_chunk(std::min(n - start, chunk));
    visit.lines(start, plan.rows / dlinear::CHANNELS);
    for (std::size_t tile = 0; tile < plan.pair_tiles; ++tile) visit.pair(tile * batch::kPairVectors);
    if (plan.narrow_rows > 0) visit.narrow(plan);
  }
}

// Stage one alone: window lines, moving average, seasonal remainder.
void BM_MovingAverage(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  struct Decompose final : TileVisitor {
    Chunk chunk;
    bool prefetch = false;
    void lines(std::size_t start, std::size_t windows) override {
      batch::gather_padded_lines(input_windows().data() + start * INPUT, windows, chunk.lines, prefetch);
    }
    void pair(std::size_t first) override {
      batch::decompose_rows(chunk.lines, first, batch::kPairVectors, chunk.seasonal, chunk.trend, batch::kPairRows);
    }
    void last_vector(std::size_t c) override {
      batch::decompose_rows(chunk.lines, 6, 1, chunk.seasonal + c * batch::kLanes, chunk.trend + c * batch::kLanes,
                            batch::kPairRows);
    }
    void shared_pair() override {}
    void narrow(const batch::ChunkPlan& plan) override {
      batch::decompose_rows(chunk.lines, plan.pair_tiles * batch::kPairVectors, plan.narrow_vectors, chunk.seasonal,
                            chunk.trend, plan.narrow_vectors * batch::kLanes);
    }
  };
  static Decompose decompose;
  decompose.prefetch = n >= batch::kPrefetchMinWindows;
  run_timed(state, n, kMovingAverageMix, [&] {
    visit_tiles(n, decompose);
    benchmark::DoNotOptimize(decompose.chunk.trend);
    benchmark::ClobberMemory();
  });
}

// Stage two alone: both heads over decomposed rows (the same rows for every
// tile, as fresh in cache as the kernel leaves them), into forecast lines.
void BM_Heads(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  struct Heads final : TileVisitor {
    Chunk chunk;
    const dlinear::BatchTables& tables = dlinear::etth1::BATCH_TABLES;
    void lines(std::size_t, std::size_t) override {}
    void pair(std::size_t first) override {
      float* forecast = chunk.forecast + first * batch::kLanes;
      batch::pair_tile_heads(tables, chunk.seasonal, chunk.trend, forecast, forecast + batch::kLanes);
    }
    void last_vector(std::size_t) override {}
    void shared_pair() override {
      float* forecast = chunk.forecast + 48;
      batch::pair_tile_heads(tables, chunk.seasonal, chunk.trend, forecast, forecast);
    }
    void narrow(const batch::ChunkPlan& plan) override {
      batch::narrow_heads(tables, plan, chunk.seasonal, chunk.trend,
                          chunk.forecast + plan.pair_tiles * batch::kPairRows);
    }
  };
  static Heads heads;
  batch::gather_padded_lines(input_windows().data(), batch::kChunkWindows, heads.chunk.lines, false);
  batch::decompose_rows(heads.chunk.lines, 0, batch::kNarrowMaxVectors, heads.chunk.seasonal, heads.chunk.trend,
                        batch::kNarrowMaxVectors * batch::kLanes);
  run_timed(state, n, kHeadsMix, [&] {
    visit_tiles(n, heads);
    benchmark::DoNotOptimize(heads.chunk.forecast);
    benchmark::ClobberMemory();
  });
}

// The probes themselves, timed like the kernels (of_limit near 1 shows the
// cached ceiling agrees with a plain run).
void BM_LimitProbe(benchmark::State& state) {
  const OpMix mixes[] = {kForwardMix, kHeadsMix, kMovingAverageMix};
  const OpMix& mix = mixes[state.range(0)];
  state.SetLabel(state.range(0) == 0 ? "forward mix" : state.range(0) == 1 ? "heads mix" : "moving-average mix");
  run_timed(state, 64, mix, [&] { run_mix_windows(mix, 64); });
}

BENCHMARK(BM_LimitProbe)->DenseRange(0, 2)->ArgName("mix")->UseManualTime();
BENCHMARK(BM_BaselineWindow)->ArgName("windows")->Arg(1)->Arg(6)->Arg(64)->Arg(4096)->UseManualTime();
BENCHMARK(BM_BatchKernel)->ArgName("windows")->Arg(1)->Arg(6)->Arg(64)->Arg(4096)->UseManualTime();
BENCHMARK(BM_BatchKernelPieces)->ArgNames({"windows", "piece", "prefetch"})->ArgsProduct({{4096}, {4, 8, 16, 64, 256}, {0, 1}})->UseManualTime();
BENCHMARK(BM_MovingAverage)->ArgName("windows")->Arg(1)->Arg(6)->Arg(64)->Arg(4096)->UseManualTime();
BENCHMARK(BM_Heads)->ArgName("windows")->Arg(1)->Arg(6)->Arg(64)->Arg(4096)->UseManualTime();

}  // namespace
}  // namespace zarn::bench

BENCHMARK_MAIN();
