#include "program.hpp"

#include <malloc.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "cli/src/lib/alloc.hpp"
#include "cli/src/lib/exit.hpp"
#include "cli/src/lib/files.hpp"
#include "cli/src/lib/startup.hpp"
#include "cli/src/lib/stderr_writer.hpp"
#include "cli/src/lib/usage.hpp"
#include "dispatch/kernel_choice.hpp"
#include "early_stopping.hpp"
#include "engine.hpp"
#include "exit_status.hpp"
#include "latency_options.hpp"
#include "machine.hpp"
#include "percentile.hpp"
#include "records.hpp"
#include "report_text.hpp"
#include "schedule.hpp"
#include "summary.hpp"

namespace zarn::latency {
namespace {

// A single-stream run records at most this many queries a second of its
// duration; one window takes several microseconds on any processor.
constexpr double SINGLE_STREAM_MAX_QPS = 200'000.0;
// Released, untaken queries beyond this many end a run as overloaded: far
// more than any burst of a rate the servers keep up with, and drained in a
// fraction of a second once the issuing stops.
constexpr std::uint64_t QUEUE_LIMIT = 65'536;
// The peak search: the first rate when --qps is not given, how many times it
// may double or halve, and when the bisection is close enough.
constexpr double PEAK_START_QPS = 1000.0;
constexpr int PEAK_MOST_DOUBLINGS = 24;
constexpr double PEAK_CLOSE_RATIO = 1.05;
constexpr int PEAK_MOST_BISECTIONS = 8;

std::atomic<bool> interrupted{false};

extern "C" void on_interrupt(int) { interrupted.store(true, std::memory_order_relaxed); }

void catch_interrupt() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
}

std::string latency_usage_text(const ModelSpec& spec) {
  std::string text = "usage: ";
  text += spec.name;
  text += " --data {" + dataset_names(spec, "|");
  text +=
      "} --windows FILE --scenario single-stream|server [--qps RATE] [--servers K] [--threads T]"
      " [--max-batch B] [--batch-wait-us U] [--duration-s S] [--queries N] [--seed N] [--bound-us X]"
      " [--percentile P] [--find-peak] [--json FILE] [--out FILE]\n"
      "FILE: raw little-endian f32, n x 336 x 7; output: raw little-endian f32, n x 96 x 7\n";
  return text;
}

LatencyOptions parse(const ModelSpec& spec) {
  std::vector<std::string_view> arguments;
  for (const char* entry : process_arguments()) arguments.emplace_back(entry, std::strlen(entry));
  LatencyParse outcome = parse_latency_arguments(arguments);
  if (auto* bad = std::get_if<NonUtf8Argument>(&outcome)) exit_error(non_utf8_message(*bad));
  if (std::holds_alternative<Misuse>(outcome)) {
    write_to_stderr(latency_usage_text(spec));
    std::exit(STATUS_MISUSE);
  }
  if (auto* refused = std::get_if<Refusal>(&outcome)) exit_error(refused->message);
  return std::get<LatencyOptions>(std::move(outcome));
}

// The models live until the process ends, with their worker threads.
std::vector<const Predictor*> build_models(const ModelSpec& spec, const LatencyOptions& options, std::uint64_t count) {
  std::vector<const Predictor*> models;
  for (std::uint64_t i = 0; i < count; ++i) {
    FactoryResult built = spec.factory(options.data, options.threads);
    if (!built.predictor) {
      if (built.failure.empty()) exit_error(unknown_dataset_message(spec, options.data));
      exit_error(built.failure);
    }
    models.push_back(built.predictor.release());
  }
  return models;
}

std::string kernel_name() {
  const char* requested = std::getenv("ZARN_KERNEL");
  std::string error;
  const dlinear::BatchKernel* kernel = dlinear::choose_kernel(requested != nullptr ? requested : "", error);
  return kernel != nullptr ? std::string(kernel->name) : std::string("none");
}

std::int64_t nanoseconds_of(double seconds) { return static_cast<std::int64_t>(std::llround(seconds * 1e9)); }

void print_progress(const LiveView& view, std::uint64_t& last_completed, std::array<std::uint64_t, BUCKETS>& last,
                    double percentile) {
  const std::uint64_t fresh = view.completed - last_completed;
  std::string line = "progress: " + std::to_string(view.elapsed_ns / 1'000'000'000) + " s, " + grouped(view.completed) +
                     " queries, " + grouped(fresh) + " in the last second";
  std::uint64_t total = 0;
  std::array<std::uint64_t, BUCKETS> delta{};
  for (std::size_t b = 0; b < BUCKETS; ++b) {
    delta[b] = view.counts[b] - last[b];
    total += delta[b];
  }
  if (total > 0) {
    const std::uint64_t rank = nearest_rank(percentile, total);
    std::uint64_t seen = 0;
    for (std::size_t b = 0; b < BUCKETS; ++b) {
      seen += delta[b];
      if (seen < rank) continue;
      line += ", its p" + decimal_text(percentile) + " below " +
              (b + 1 >= BUCKETS ? std::string("-") : three_figures_us(bucket_high(b))) + " µs";
      break;
    }
  }
  write_to_stderr(line + "\n");
  last_completed = view.completed;
  last = view.counts;
}

struct Prepared {
  const ModelSpec* spec;
  const LatencyOptions* options;
  Windows windows;
  std::span<float> first_pass;
  std::vector<const Predictor*> models;
  RunContext context;
  std::vector<int> cpus;
};

Workload workload_of(const Prepared& p) {
  return {std::span<const float>(p.windows.values, p.windows.count * p.spec->input_len), p.windows.count,
          p.spec->input_len, p.spec->output_len, p.first_pass};
}

// The records a run at `qps` may fill (single-stream: qps unused).
std::uint64_t record_capacity(const LatencyOptions& o, double qps) {
  const std::uint64_t cap = o.queries.value_or(UINT64_MAX);
  if (o.scenario == Scenario::Server) return schedule_capacity(qps, nanoseconds_of(o.duration_s), cap);
  const double most = std::ceil(o.duration_s * SINGLE_STREAM_MAX_QPS);
  const std::uint64_t capacity = most < 1.8e19 ? static_cast<std::uint64_t>(most) : UINT64_MAX;
  return capacity < cap ? capacity : cap;
}

Summary measure_server(const Prepared& p, double qps, Records& records) {
  const LatencyOptions& o = *p.options;
  const std::int64_t duration = nanoseconds_of(o.duration_s);
  const std::uint64_t capacity = record_capacity(o, qps);
  if (auto refusal = records_refusal(capacity)) exit_error(*refusal);
  records.allocate(capacity);
  const std::uint64_t arrivals = make_schedule(records.scheduled, qps, duration, o.seed);
  ServerConfig config;
  config.max_batch = o.max_batch;
  config.batch_wait_ns = static_cast<std::int64_t>(std::llround(o.batch_wait_us * 1000.0));
  config.queue_limit = QUEUE_LIMIT;
  config.cpus = p.cpus;
  std::uint64_t last_completed = 0;
  std::array<std::uint64_t, BUCKETS> last{};
  const Monitor monitor = [&](const LiveView& view) { print_progress(view, last_completed, last, o.percentile); };
  const RunOutcome outcome = run_server(p.models, config, arrivals, records, workload_of(p), interrupted, monitor);
  return summarise(records, outcome, {true, o.percentile, o.bound_us, qps, config.queue_limit});
}

Summary measure_single_stream(const Prepared& p, Records& records) {
  const LatencyOptions& o = *p.options;
  const std::uint64_t capacity = record_capacity(o, 0.0);
  if (auto refusal = records_refusal(capacity)) exit_error(*refusal);
  records.allocate(capacity);
  std::uint64_t last_completed = 0;
  std::array<std::uint64_t, BUCKETS> last{};
  const Monitor monitor = [&](const LiveView& view) { print_progress(view, last_completed, last, o.percentile); };
  const RunOutcome outcome =
      run_single_stream(*p.models[0], nanoseconds_of(o.duration_s), records, workload_of(p), interrupted, monitor);
  return summarise(records, outcome, {false, o.percentile, o.bound_us, std::nullopt, 0});
}

int status_of(const Summary& summary) {
  if (summary.partial) return STATUS_INTERRUPTED;
  switch (summary.verdict) {
    case Verdict::Fail:
      return STATUS_FAIL;
    case Verdict::Invalid:
      return STATUS_INVALID;
    case Verdict::Pass:
    case Verdict::None:
      break;
  }
  return STATUS_PASS;
}

// Doubles (or halves) from the first rate until the verdict changes, then
// bisects between the highest passing and the lowest other rate.
struct PeakSearch {
  std::vector<PeakStep> steps;
  std::optional<double> peak;
  std::optional<double> lowest_failing;
  std::optional<Summary> peak_summary;
  std::optional<Summary> last_summary;
};

PeakSearch find_peak(const Prepared& p, Records& records) {
  const LatencyOptions& o = *p.options;
  PeakSearch search;
  auto run = [&](double qps) {
    Summary summary = measure_server(p, qps, records);
    const PeakStep taken{qps, summary.at_percentile, summary.verdict};
    search.steps.push_back(taken);
    write_to_stderr(peak_step_line(search.steps.size(), taken, o.percentile));
    const bool passed = summary.verdict == Verdict::Pass && !summary.partial;
    if (passed && (!search.peak || qps > *search.peak)) {
      search.peak = qps;
      search.peak_summary = summary;
    }
    const bool partial = summary.partial;
    search.last_summary = std::move(summary);
    return std::pair{passed, partial};
  };
  // A rate that does not pass is run once more: on a shared machine one
  // stall of a few milliseconds can fail a run, and the search would take
  // every later step from it.
  auto step = [&](double qps) {
    auto [passed, partial] = run(qps);
    if (!passed && !partial && !interrupted.load()) std::tie(passed, partial) = run(qps);
    if (!passed && !partial && (!search.lowest_failing || qps < *search.lowest_failing)) {
      search.lowest_failing = qps;
    }
    return passed;
  };
  // Below this rate a run holds too few queries for any verdict but INVALID.
  const double slowest = static_cast<double>(min_queries(o.percentile, 0)) / o.duration_s;
  double qps = o.qps.value_or(PEAK_START_QPS);
  const bool first = step(qps);
  for (int i = 0; i < PEAK_MOST_DOUBLINGS && !interrupted.load(); ++i) {
    if (first ? search.lowest_failing.has_value() : search.peak.has_value()) break;
    qps = first ? qps * 2.0 : qps / 2.0;
    if (qps < slowest) break;
    step(qps);
  }
  for (int i = 0; i < PEAK_MOST_BISECTIONS && !interrupted.load() && search.peak && search.lowest_failing &&
                  *search.lowest_failing / *search.peak > PEAK_CLOSE_RATIO;
       ++i) {
    step(std::sqrt(*search.peak * *search.lowest_failing));
  }
  return search;
}

[[noreturn]] void finish(const Prepared& p, const Summary& summary, const PeakSearch* search, int status) {
  const LatencyOptions& o = *p.options;
  write_to_stderr(human_block(p.context, summary));
  if (search != nullptr) {
    std::string line = "find-peak: ";
    if (search->peak) {
      line += "peak " + grouped(static_cast<std::uint64_t>(std::llround(*search->peak))) + " q/s with p" +
              decimal_text(o.percentile) + " within " + decimal_text(*o.bound_us) + " µs";
    } else {
      line += "no rate passed";
    }
    line += " (" + std::to_string(search->steps.size()) + " runs";
    if (search->lowest_failing) {
      line += "; lowest rate that did not pass " +
              grouped(static_cast<std::uint64_t>(std::llround(*search->lowest_failing))) + " q/s";
    }
    if (interrupted.load()) line += "; PARTIAL: interrupted";
    write_to_stderr(line + ")\n");
  }
  if (o.json) {
    const std::string document = json_document(p.context, summary, search != nullptr ? &search->steps : nullptr,
                                               search != nullptr ? search->peak : std::nullopt);
    write_file(*o.json, std::as_bytes(std::span(document.data(), document.size())));
  }
  if (o.out) write_forecasts(*o.out, p.first_pass);
  std::exit(status);
}

}  // namespace

void run_program(const ModelSpec& spec) {
  ::mallopt(M_TRIM_THRESHOLD, 1073741824);
  ::mallopt(M_MMAP_THRESHOLD, 33554432);
  static const LatencyOptions options = parse(spec);
  // Checked before the windows are read: a run whose records cannot fit
  // costs no memory. (A peak search checks each later rate as it comes.)
  if (auto refusal = records_refusal(record_capacity(options, options.qps.value_or(PEAK_START_QPS)))) {
    exit_error(*refusal);
  }
  Prepared p{&spec, &options, read_windows(options.windows, spec.input_len), {}, {}, {}, {}};
  if (options.out) {
    const std::uint64_t count = p.windows.count * spec.output_len;
    p.first_pass = std::span<float>(allocate_nan_floats(count), count);
  }
  const std::uint64_t cores = usable_cores();
  // Read before the models are built: ZARN_CPUS pins the building thread.
  static const std::vector<int> cpus = usable_cpus();
  const bool server = options.scenario == Scenario::Server;
  const std::uint64_t servers = server ? (options.servers != 0 ? options.servers : default_servers(cores)) : 1;
  p.context = RunContext{&options, servers, kernel_name(), processor_name(), cores};
  p.cpus = cpus;
  p.models = build_models(spec, options, servers);
  catch_interrupt();

  static Records records;
  if (!server) {
    const Summary summary = measure_single_stream(p, records);
    finish(p, summary, nullptr, status_of(summary));
  }
  if (!options.find_peak) {
    const Summary summary = measure_server(p, *options.qps, records);
    finish(p, summary, nullptr, status_of(summary));
  }
  const PeakSearch search = find_peak(p, records);
  const Summary& shown = search.peak_summary ? *search.peak_summary : *search.last_summary;
  int status = search.peak ? STATUS_PASS : status_of(*search.last_summary);
  if (interrupted.load()) status = STATUS_INTERRUPTED;
  finish(p, shown, &search, status);
}

}  // namespace zarn::latency
