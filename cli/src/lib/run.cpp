#include "cli/src/lib/run.hpp"

#include <malloc.h>

#include <cstdint>

#include "base/fatal.hpp"
#include "cli/src/lib/alloc.hpp"
#include "cli/src/lib/clock.hpp"
#include "cli/src/lib/exit.hpp"
#include "cli/src/lib/files.hpp"
#include "cli/src/lib/options.hpp"
#include "cli/src/lib/perf_control.hpp"
#include "cli/src/lib/report.hpp"
#include "cli/src/lib/stderr_writer.hpp"
#include "cli/src/lib/usage.hpp"

namespace zarn {
namespace {

std::uint64_t output_floats(std::uint64_t windows, std::uint64_t per_window) {
  if (per_window != 0 && windows > UINT64_MAX / per_window) {
    fatal("forecast array of " + std::to_string(windows) + " windows x " + std::to_string(per_window) +
          " floats exceeds 64 bits");
  }
  return windows * per_window;
}

// The model lives until the process ends and is never released; holding it in
// static storage keeps it reachable, so leak checkers see it as alive.
// `used`: an optimising compiler otherwise drops a static that is only written.
[[gnu::used]] const Predictor* kept_predictor = nullptr;

// The timed repeats over `windows`, the report line and the forecasts file.
[[noreturn]] void measure(FactoryResult built, const Options& options, const Windows& windows, std::uint64_t input_len,
                          float* output, std::uint64_t output_count, std::string_view name,
                          std::string_view model_fields) {
  // The exit below leaves the model and its worker threads running.
  kept_predictor = built.predictor.release();
  const Predictor& predictor = *kept_predictor;
  const std::span<const float> x(windows.values, windows.count * input_len);
  const std::span<float> y(output, output_count);

  PerfControl::send("enable\n");
  const timespec start = monotonic_now();
  for (std::uint64_t repeat = 0; repeat < options.repeats; ++repeat) predictor.predict(x, y);
  const timespec end = monotonic_now();
  const Elapsed elapsed = elapsed_between(start, end);
  PerfControl::send("disable\n");

  write_to_stderr(report_line(name, model_fields, options, windows.count, predict_ms(elapsed)));
  if (options.out) write_forecasts(*options.out, y);
  exit_success();
}

// A model file: read before the windows, so that its faults come first and
// the windows are measured by its own lengths.
[[noreturn]] void run_file_model(const ModelSpec& spec, const Options& options) {
  const FileModel model = spec.open_file(options.data);
  const Windows windows = read_windows(options.windows, model.input_len);
  const std::uint64_t output_count = output_floats(windows.count, model.output_len);
  float* const output = allocate_nan_floats(output_count);
  FactoryResult built = model.build(options.threads);
  if (!built.predictor) exit_error(built.failure.empty() ? "the model cannot be built" : built.failure);
  measure(std::move(built), options, windows, model.input_len, output, output_count, spec.name, model.fields);
}

}  // namespace

void run(const ModelSpec& spec) {
  // Before anything is allocated: keep freed memory in the process (trim only
  // beyond 1 GiB) and serve only requests of 32 MiB or more by separate
  // mappings, so that repeats do not pay for returning and refetching pages.
  ::mallopt(M_TRIM_THRESHOLD, 1073741824);
  ::mallopt(M_MMAP_THRESHOLD, 33554432);

  const Options options = parse_options(spec);
  if (spec.open_file != nullptr) run_file_model(spec, options);
  const Windows windows = read_windows(options.windows, spec.input_len);
  const std::uint64_t output_count = output_floats(windows.count, spec.output_len);
  float* const output = allocate_nan_floats(output_count);

  FactoryResult built = spec.factory(options.data, options.threads);
  if (!built.predictor) {
    if (built.failure.empty()) exit_error(unknown_dataset_message(spec, options.data));
    exit_error(built.failure);
  }
  measure(std::move(built), options, windows, spec.input_len, output, output_count, spec.name, "data=" + options.data);
}

}  // namespace zarn
