// Single-thread microbenchmarks of the forward pass: the per-window baseline
// design and every batched kernel this processor runs, each beside the limit
// probe of its own vector width ("of_limit") and of the widest width here
// ("of_widest_limit"). Kernels, their widths and so the probes come from the
// library's list of kernels; --list-kernels prints it for the scripts, and
// --limit-probe KERNEL one probe for the main job (--model FILE: for the mix
// of that model file's shape; --threads T --windows N: on T cores at once, as
// a mean over N windows' worth each); --mix --model FILE prints that mix's
// scalar operations per window.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "arguments.hpp"
#include "buffers/kernel_scratch.hpp"
#include "dispatch/kernel_choice.hpp"
#include "limit_probe.hpp"
#include "model_file/model_file.hpp"
#include "modules/dataset_modules.hpp"
#include "modules/forward_window.hpp"
#include "shape_mix.hpp"
#include "synth_windows.hpp"

namespace zarn::bench {
namespace {

using dlinear::BatchKernel;
using dlinear::BUILT_IN_SHAPE;
using dlinear::INPUT;
using dlinear::Isa;
using dlinear::OUTPUT;

constexpr std::size_t MAX_WINDOWS = 4096;
const long SIZES[] = {1, 6, 64, 4096};

const std::vector<float>& input_windows() {
  static const std::vector<float> x = [] {
    std::vector<float> v(MAX_WINDOWS * INPUT);
    synth::synth_windows(MAX_WINDOWS, v.data());
    return v;
  }();
  return x;
}

// The probe a kernel is measured against: its own width; the portable path
// has none and is measured against the widest only.
bool has_width(const BatchKernel& kernel) { return has_probe(static_cast<int>(kernel.pass->vector_bits)); }
int width_of(const BatchKernel& kernel) { return static_cast<int>(kernel.pass->vector_bits); }
int widest() {
  int bits = 0;
  for (const BatchKernel* kernel : dlinear::batch_kernels()) {
    if (dlinear::runs_here(*kernel) && has_width(*kernel)) bits = std::max(bits, width_of(*kernel));
  }
  return bits;
}
const BatchKernel* default_kernel() {
  std::string error;
  return dlinear::choose_kernel("", error);
}

using Clock = std::chrono::steady_clock;

// Times each iteration on the wall clock and reports windows/s and its ratio
// to the probes, each run in a slice of the same windows after every
// iteration and timed the same way (InterleavedProbe): like against like.
template <typename Body>
void run_timed(benchmark::State& state, std::size_t n, const int* own, Body body) {
  const long windows = static_cast<long>(n);
  std::optional<InterleavedProbe> own_probe;
  if (own != nullptr) own_probe.emplace(*own, forward_window_mix(*own), windows);
  std::optional<InterleavedProbe> widest_probe;
  if (own == nullptr || *own != widest()) widest_probe.emplace(widest(), forward_window_mix(widest()), windows);
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = Clock::now();
    body();
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    state.SetIterationTime(elapsed.count());
    seconds += elapsed.count();
    if (own_probe) own_probe->run_slice();
    if (widest_probe) widest_probe->run_slice();
  }
  const double windows_per_s = static_cast<double>(n) * static_cast<double>(state.iterations()) / seconds;
  const double own_limit = own_probe ? own_probe->windows_per_second() : 0.0;
  const double widest_limit = widest_probe ? widest_probe->windows_per_second() : own_limit;
  state.counters["windows_per_s"] = windows_per_s;
  if (own != nullptr) {
    state.counters["limit_windows_per_s"] = own_limit;
    state.counters["of_limit"] = windows_per_s / own_limit;
  }
  state.counters["widest_limit_windows_per_s"] = widest_limit;
  state.counters["of_widest_limit"] = windows_per_s / widest_limit;
}

// The per-window design (256-bit): one forward call per window, its result
// copied into the window's output slot.
void baseline_window(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const float* x = input_windows().data();
  std::vector<float> y(n * OUTPUT);
  const int own = 256;
  run_timed(state, n, &own, [&] {
    for (std::size_t i = 0; i < n; ++i) {
      const auto r =
          dlinear::forward_window(dlinear::etth1::TABLES, std::span(x + i * INPUT, INPUT), SourceLocation::current());
      std::copy(r.data(), r.data() + OUTPUT, y.data() + i * OUTPUT);
    }
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  });
}

// ETTh1's model as the engine runs it (model/predict_range.hpp).
const dlinear::ShapedTables ETTH1_TABLES{
    BUILT_IN_SHAPE, {&dlinear::etth1::BATCH_TABLES.seasonal, &dlinear::etth1::BATCH_TABLES.trend}, {}, true};

// One kernel call over the whole batch, as predict makes on one thread.
void batch_kernel(benchmark::State& state, const BatchKernel* kernel) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<float> y(n * OUTPUT);
  const zarn::ScratchBlock scratch = zarn::ScratchBlock::allocate(kernel->pass->shaped_scratch_bytes(BUILT_IN_SHAPE));
  const int own = width_of(*kernel);
  run_timed(state, n, has_width(*kernel) ? &own : nullptr, [&] {
    kernel->pass->forward_shaped(ETTH1_TABLES, input_windows().data(), y.data(), n,
                                 n >= dlinear::batch::PREFETCH_MIN_WINDOWS, scratch.get());
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  });
}

// The batch as the worker pool runs it: one kernel call per claimed run, told
// (or not) that the input comes from beyond L2.
void batch_kernel_pieces(benchmark::State& state, const BatchKernel* kernel) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto piece = static_cast<std::size_t>(state.range(1));
  const bool prefetch = state.range(2) != 0;
  std::vector<float> y(n * OUTPUT);
  const zarn::ScratchBlock scratch = zarn::ScratchBlock::allocate(kernel->pass->shaped_scratch_bytes(BUILT_IN_SHAPE));
  const int own = width_of(*kernel);
  run_timed(state, n, &own, [&] {
    for (std::size_t start = 0; start < n; start += piece) {
      const std::size_t count = std::min(piece, n - start);
      kernel->pass->forward_shaped(ETTH1_TABLES, input_windows().data() + start * INPUT, y.data() + start * OUTPUT,
                                   count, prefetch, scratch.get());
    }
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  });
}

// The probes themselves, timed like the kernels: their windows/s, and (for a
// narrower width) their ratio to the widest.
void limit_probe(benchmark::State& state, int width) {
  run_timed(state, 64, &width, [&] { run_mix_windows(width, 64); });
}

void register_all() {
  // The shared input batch is made now, not inside the first timed iteration
  // (a short --benchmark_min_time would keep that iteration as the figure).
  input_windows();
  std::string kernels;
  for (const BatchKernel* kernel : dlinear::batch_kernels()) {
    if (!dlinear::runs_here(*kernel)) continue;
    kernels += (kernels.empty() ? "" : ",") + std::string(kernel->name);
  }
  const BatchKernel* best = default_kernel();
  benchmark::AddCustomContext("kernels", kernels);
  benchmark::AddCustomContext("default_kernel", std::string(best->name));

  // One probe per vector width of the kernels that run here, widest first.
  std::vector<int> widths;
  for (const BatchKernel* kernel : dlinear::batch_kernels()) {
    if (!dlinear::runs_here(*kernel) || !has_width(*kernel)) continue;
    if (std::find(widths.begin(), widths.end(), width_of(*kernel)) == widths.end()) widths.push_back(width_of(*kernel));
  }
  for (const int width : widths) {
    benchmark::RegisterBenchmark(("BM_LimitProbe/width:" + std::to_string(width)).c_str(), limit_probe, width)
        ->UseManualTime();
  }
  if (dlinear::isa_usable(dlinear::FORWARD_WINDOW_ISA)) {
    auto* b = benchmark::RegisterBenchmark("BM_BaselineWindow", baseline_window)->ArgName("windows")->UseManualTime();
    for (const long n : SIZES) b->Arg(n);
  }
  for (const BatchKernel* kernel : dlinear::batch_kernels()) {
    if (!dlinear::runs_here(*kernel)) continue;
    auto* b =
        benchmark::RegisterBenchmark(("BM_BatchKernel/" + std::string(kernel->name)).c_str(), batch_kernel, kernel)
            ->ArgName("windows")
            ->UseManualTime();
    // The portable path's speed is reported, not targeted: small batches tell it.
    for (const long n : SIZES) {
      if (has_width(*kernel) || n <= 64) b->Arg(n);
    }
  }
  const auto chunk = static_cast<long>(best->pass->chunk_windows);
  benchmark::RegisterBenchmark(("BM_BatchKernelPieces/" + std::string(best->name)).c_str(), batch_kernel_pieces, best)
      ->ArgNames({"windows", "piece", "prefetch"})
      ->ArgsProduct({{4096}, {chunk / 2, chunk, 2 * chunk, 64, 256}, {0, 1}})
      ->UseManualTime();
}

// The kernel list as the scripts read it, one kernel a line, in the list's
// order: name, vector bits (0: scalar), whether it runs here, and whether it
// is the one the program chooses here, the default's line ending with why
// (": " and the reason).
void list_kernels() {
  const BatchKernel* best = default_kernel();
  for (const BatchKernel* kernel : dlinear::batch_kernels()) {
    std::printf("%.*s %zu %s %s\n", static_cast<int>(kernel->name.size()), kernel->name.data(),
                kernel->pass->vector_bits, dlinear::runs_here(*kernel) ? "runs" : "cannot-run",
                kernel == best ? ("default: " + dlinear::default_kernel_reason()).c_str() : "-");
  }
}

// What --limit-probe takes after the kernel's name.
struct ProbeRequest {
  const char* model_path = nullptr;
  long threads = 0;  // with windows: the concurrent probe; 0: one core's best
  long windows = 0;
};

// A whole number >= 1 for --threads or --windows, else 0.
long positive_count(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && value >= 1 ? value : 0;
}

std::optional<ProbeRequest> probe_request(int argc, char** argv) {
  ProbeRequest request;
  for (int i = 3; i < argc; i += 2) {
    if (i + 1 >= argc) return std::nullopt;
    if (std::strcmp(argv[i], "--model") == 0) {
      request.model_path = argv[i + 1];
    } else if (std::strcmp(argv[i], "--threads") == 0) {
      if ((request.threads = positive_count(argv[i + 1])) == 0) return std::nullopt;
    } else if (std::strcmp(argv[i], "--windows") == 0) {
      if ((request.windows = positive_count(argv[i + 1])) == 0) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  if ((request.threads == 0) != (request.windows == 0)) return std::nullopt;
  return request;
}

// One limit probe for the kernel of that name (ZARN_KERNEL's names), on its
// own vector width, the widest here for the scalar path: "BITS WINDOWS_PER_S".
// With a model file, the mix is that of the file's shape, not the built-in
// model's. Without --threads, one core's best of many short runs; with
// --threads T --windows N, the mean windows/s a core of T threads (no more
// than the usable CPUs) each running N windows' worth at once: the same
// stretch of time and the same number of busy cores as the run it follows.
int limit_probe_for(const char* name, const ProbeRequest& request) {
  const BatchKernel* kernel = dlinear::find_kernel(name);
  if (kernel == nullptr || !dlinear::runs_here(*kernel)) {
    std::fprintf(stderr, "zarn-bench-kernels: --limit-probe %s: %s\n", name,
                 kernel == nullptr ? "unknown kernel" : "this processor cannot run it");
    return 1;
  }
  const int bits = has_width(*kernel) ? width_of(*kernel) : widest();
  WindowMix mix = forward_window_mix(bits);
  if (request.model_path != nullptr) {
    const auto read = dlinear::read_model_file(request.model_path);
    if (const auto* failure = std::get_if<std::string>(&read)) {
      std::fprintf(stderr, "zarn-bench-kernels: --model %s\n", failure->c_str());
      return 1;
    }
    mix = vector_mix(std::get<dlinear::LoadedModel>(read).shape(), bits);
  }
  if (request.threads == 0) {
    std::printf("%d %.1f\n", bits, mix_limit_windows_per_second(bits, mix));
    return 0;
  }
  const long threads = std::min(request.threads, static_cast<long>(tool::usable_cores()));
  std::printf("%d %.1f\n", bits,
              concurrent_mix_windows_per_second(bits, mix, request.windows, static_cast<unsigned>(threads)));
  return 0;
}

// The scalar operations of one window of the model file's shape, the counts
// its limit probe runs: "MULTIPLIES ADDITIONS DIVISIONS".
int mix_of(const char* model_path) {
  const auto read = dlinear::read_model_file(model_path);
  if (const auto* failure = std::get_if<std::string>(&read)) {
    std::fprintf(stderr, "zarn-bench-kernels: --model %s\n", failure->c_str());
    return 1;
  }
  const WindowMix mix = scalar_mix(std::get<dlinear::LoadedModel>(read).shape());
  std::printf("%.0f %.0f %.0f\n", mix.mul, mix.add, mix.div);
  return 0;
}

}  // namespace
}  // namespace zarn::bench

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--list-kernels") == 0) {
    zarn::bench::list_kernels();
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "--limit-probe") == 0) {
    const auto request = zarn::bench::probe_request(argc, argv);
    if (!request) {
      std::fprintf(stderr,
                   "zarn-bench-kernels: usage: --limit-probe KERNEL [--model FILE] [--threads T --windows N] "
                   "(T and N whole numbers >= 1)\n");
      return 2;
    }
    return zarn::bench::limit_probe_for(argv[2], *request);
  }
  if (argc == 4 && std::strcmp(argv[1], "--mix") == 0 && std::strcmp(argv[2], "--model") == 0) {
    return zarn::bench::mix_of(argv[3]);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zarn::bench::register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
