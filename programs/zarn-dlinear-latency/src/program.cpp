/*
 * Runs the latency program from its arguments to its exit status. run_program parses the options,
 * refuses what cannot work, reads the windows, claims the output files, places and builds the
 * models, and only then measures. A measurement allocates records, runs the server or closed loop
 * over them and summarises them; a peak search repeats this at changing rates through a callback.
 * The shared state travels in one Prepared value, the records are reused from run to run, and an
 * atomic flag set by the signal handler cuts runs short. finish writes the reports and ends the
 * process.
 */
#include "program.hpp"

#include <malloc.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "cli/src/lib/alloc.hpp"
#include "cli/src/lib/exit.hpp"
#include "cli/src/lib/files.hpp"
#include "cli/src/lib/startup.hpp"
#include "cli/src/lib/stderr_writer.hpp"
#include "cli/src/lib/usage.hpp"
#include "dispatch/kernel_choice.hpp"
#include "engine.hpp"
#include "exit_status.hpp"
#include "file_model/file_model.hpp"
#include "latency_options.hpp"
#include "limits.hpp"
#include "machine.hpp"
#include "model/cpu_pinning.hpp"
#include "peak_search.hpp"
#include "percentile.hpp"
#include "placement.hpp"
#include "query_log.hpp"
#include "records.hpp"
#include "report_text.hpp"
#include "rules.hpp"
#include "sample_order.hpp"
#include "schedule.hpp"
#include "summary.hpp"

namespace zarn::latency {
namespace {

// The peak search's first rate when --qps is not given.
constexpr double PEAK_START_QPS = 1000.0;

// Handed by reference to each run. It is never cleared, so once set it also holds for whatever run
// would come next.
std::atomic<bool> interrupted{false};

// Does nothing but an atomic store, since very little else is allowed inside a signal handler.
extern "C" void on_interrupt(int) { interrupted.store(true, std::memory_order_relaxed); }

// The zeroed action leaves SA_RESTART off, so a blocking system call may return early with EINTR
// instead of resuming.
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
      "}|--model FILE --windows FILE --scenario single-stream|multi-stream|server [--rules own|loadgen] [--order "
      "file|random]"
      " [--qps RATE] [--servers K] [--threads T] [--max-batch B] [--batch-wait-us U] [--samples-per-query N]"
      " [--duration-s S] [--queries N] [--min-duration-s S] [--min-queries N] [--seed N] [--bound-us X]"
      " [--percentile P] [--find-peak] [--json FILE] [--out FILE] [--log FILE]\n"
      "FILE: raw little-endian f32, n x 336 x 7; output: raw little-endian f32, n x 96 x 7 (with --model: n x L x "
      "C and n x H x C, the model's L, H, C)\n";
  return text;
}

// The error alternatives are dealt with first, each ending the program, so the final std::get
// finds accepted options. A misuse prints the usage text and has its own exit status.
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

// std::getenv returns null for an unset variable, which must not reach a string, hence the
// substitute. A null kernel is reported as "none".
std::string kernel_name() {
  const char* requested = std::getenv("ZARN_KERNEL");
  std::string error;
  const dlinear::BatchKernel* kernel = dlinear::choose_kernel(requested != nullptr ? requested : "", error);
  return kernel != nullptr ? std::string(kernel->name) : std::string("none");
}

// Joins with commas and no spaces: CPUs 2 and 5 become "2,5", and an empty vector gives an empty
// string.
std::string cpu_list_text(const std::vector<int>& cpus) {
  std::string text;
  for (int cpu : cpus) text += (text.empty() ? "" : ",") + std::to_string(cpu);
  return text;
}

// The view's counts are totals since the run began, so the last second is their difference from
// the previous call. `last_completed` and `last` carry that state between calls and must start at
// zero for each run.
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
  // nearest_rank ends the program on a count of 0, so a second without completions prints no
  // percentile.
  if (total > 0) {
    const std::uint64_t rank = nearest_rank(percentile, total);
    std::uint64_t seen = 0;
    for (std::size_t b = 0; b < BUCKETS; ++b) {
      seen += delta[b];
      // Walks up the buckets until the running total reaches the rank: for p99 of 200 fresh
      // queries that is the 198th. The bucket's upper edge is printed because the exact latency is
      // not kept here; the last bucket prints "-" instead.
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

// The model every server runs: a built-in one, or a model file's, read and
// checked once however many servers build it.
struct ServedModel {
  std::uint64_t input_len = 0;   // floats per window
  std::uint64_t output_len = 0;  // floats per forecast
  // Called once for each server, with that server's CPU list.
  std::function<FactoryResult(std::uint64_t threads, std::string_view cpu_list)> build;
  std::optional<dlinear::ModelShape> file_shape;
};

// Before anything is allocated for the run: a bad model file ends the
// program here with its one error line.
ServedModel served_model(const ModelSpec& spec, const LatencyOptions& options, PlacedFactory placed) {
  // The closure made here refers to `spec` and `options` instead of copying them, so both must
  // live as long as the returned model is used to build.
  if (!options.model) {
    return {spec.input_len, spec.output_len,
            [&spec, &options, placed](std::uint64_t threads, std::string_view cpu_list) {
              FactoryResult built = placed(options.data, threads, cpu_list);
              // No predictor and no reason is taken to mean an unknown dataset name, so that the
              // caller has a message to print.
              if (!built.predictor && built.failure.empty())
                built.failure = unknown_dataset_message(spec, options.data);
              return built;
            },
            std::nullopt};
  }
  dlinear::PlacedFileModel file = dlinear::open_placed_file_model(*options.model);
  return {file.model.input_len, file.model.output_len, std::move(file.build_on), file.shape};
}

// What every run of this invocation shares, all of it made before a clock
// starts.
struct Prepared {
  // run_program initialises this struct by position, so a field added or moved here needs the same
  // change there. The two pointers refer to static objects.
  const ServedModel* model;
  const LatencyOptions* options;
  Windows windows;
  // Empty unless --out was given.
  std::span<float> first_pass;
  std::vector<const Predictor*> models;
  RunContext context;
  Placement placement;
  // Set only for a closed loop with ZARN_CPUS given; otherwise the loop's thread is not assigned a
  // CPU.
  std::optional<int> closed_loop_cpu;
  std::optional<ClaimedFile> json, out, log;
};

// Borrows the windows and the output buffer without copying them, so `p` must stay alive during
// the run.
Workload workload_of(const Prepared& p) {
  return {std::span<const float>(p.windows.values, p.windows.count * p.model->input_len), p.windows.count,
          p.model->input_len, p.model->output_len, p.first_pass};
}

bool floors(const LatencyOptions& o) { return o.rules == Rules::LoadGen; }

// Outside multi-stream a query is one window, whatever --samples-per-query says.
std::uint64_t samples_per_query(const LatencyOptions& o) {
  return o.scenario == Scenario::MultiStream ? o.samples_per_query : 1;
}

// LoadGen's query floor: --min-queries, or the queries its estimate needs.
std::uint64_t min_queries_of(const LatencyOptions& o) {
  // The same option serves as a ceiling under the program's own rules; this reading of it as a
  // floor is for LoadGen rules.
  return o.queries.value_or(queries_needed(o.rules, o.scenario, o.percentile));
}

// The records a run at `qps` may fill (closed loops: qps unused).
std::uint64_t record_capacity(const LatencyOptions& o, double qps) {
  const std::int64_t duration = nanoseconds_of(o.duration_s);
  if (o.scenario == Scenario::Server) {
    // A floor must not cap the schedule, so the count limit is passed as unlimited and the minimum
    // separately.
    if (floors(o)) return schedule_capacity(qps, duration, UINT64_MAX, min_queries_of(o));
    return schedule_capacity(qps, duration, o.queries.value_or(UINT64_MAX));
  }
  // With the defaults of 10 s and 8 windows a query, multi-stream gets 10 * 200,000 / 8 = 250,000
  // records.
  const double most = std::ceil(o.duration_s * MOST_WINDOWS_PER_SECOND / static_cast<double>(samples_per_query(o)));
  const std::uint64_t by_time =
      most < 1.8e19 ? std::max<std::uint64_t>(static_cast<std::uint64_t>(most), 1) : UINT64_MAX;
  // A floor can only raise the capacity, while under the program's own rules --queries can only
  // lower it.
  if (floors(o)) return std::max(by_time, min_queries_of(o));
  return std::min(by_time, o.queries.value_or(UINT64_MAX));
}

// The batch buffers beside the records: each server's, or the closed loop's.
std::uint64_t buffer_bytes(const ServedModel& model, const LatencyOptions& o, std::uint64_t servers) {
  // For windows of 336 x 7 and forecasts of 96 x 7 this is (2352 + 672) * 4 = 12,096 bytes, so a
  // server with batches of 16 needs 193,536.
  const std::uint64_t window_bytes = (model.input_len + model.output_len) * sizeof(float);
  if (o.scenario == Scenario::Server) return servers * o.max_batch * window_bytes;
  return samples_per_query(o) * window_bytes;
}

// Asked again for each rate of a peak search, because a higher rate needs more records over the
// same duration.
std::optional<std::string> capacity_refusal(const Prepared& p, double qps) {
  return records_refusal(record_capacity(*p.options, qps), samples_per_query(*p.options),
                         buffer_bytes(*p.model, *p.options, p.models.size()));
}

// The order is written into the records' own sample storage, so allocating must come first. The
// seed is the same for each run, whatever its rate.
void prepare_records(const Prepared& p, std::uint64_t capacity, Records& records) {
  records.allocate(capacity, samples_per_query(*p.options));
  make_sample_order(records.samples, p.windows.count, p.options->order, p.options->seed);
}

SummaryInputs inputs_of(const LatencyOptions& o, std::optional<double> qps, bool records_full) {
  SummaryInputs inputs{o.scenario, o.rules, o.percentile, o.bound_us, qps, QUEUE_LIMIT, records_full, {}, {}};
  // Under the program's own rules both minimums keep their defaults, since duration and count end
  // the run there instead of judging it.
  if (floors(o)) {
    inputs.min_duration_ns = nanoseconds_of(o.duration_s);
    inputs.min_queries = min_queries_of(o);
  }
  return inputs;
}

// Everything costly, allocation and the whole arrival schedule, is finished before run_server is
// called. Overwrites what an earlier run left in `records`.
Summary measure_server(const Prepared& p, double qps, Records& records) {
  const LatencyOptions& o = *p.options;
  const std::int64_t duration = nanoseconds_of(o.duration_s);
  const std::uint64_t capacity = record_capacity(o, qps);
  prepare_records(p, capacity, records);
  const std::uint64_t arrivals = make_schedule(records.scheduled, qps, duration, o.seed, o.rules, min_queries_of(o));
  // The schedule stopped for want of records, not at the duration (or the
  // count --queries asked for).
  bool records_full = arrivals == capacity;
  // With --queries 1000 and a capacity of 1000, full records are the requested end; only a
  // capacity below the requested count is a shortage.
  if (records_full && !floors(o)) records_full = capacity < o.queries.value_or(UINT64_MAX);
  // Under LoadGen rules the records ran short only if the last arrival they hold is due before the
  // duration is over.
  if (records_full && floors(o)) records_full = records.scheduled[arrivals - 1] < duration;
  ServerConfig config;
  config.max_batch = o.max_batch;
  config.batch_wait_ns = static_cast<std::int64_t>(std::llround(o.batch_wait_us * 1000.0));
  config.queue_limit = QUEUE_LIMIT;
  config.issuer_cpu = p.placement.issuer;
  // The server's own thread goes on its slice's first CPU, so no slice may be empty. Without any
  // CPUs to place on, the list stays empty.
  for (const std::vector<int>& slice : p.placement.servers) config.server_cpus.emplace_back(slice.front());
  // Local to this run, so that its first progress line is not compared with the previous rate's
  // totals.
  std::uint64_t last_completed = 0;
  std::array<std::uint64_t, BUCKETS> last{};
  const Monitor monitor = [&](const LiveView& view) { print_progress(view, last_completed, last, o.percentile); };
  const RunOutcome outcome = run_server(p.models, config, arrivals, records, workload_of(p), interrupted, monitor);
  if (outcome.start_failure) exit_error(*outcome.start_failure);
  return summarise(records, outcome, inputs_of(o, qps, records_full));
}

// Uses the first model alone. There is no offered rate, so the capacity call gets 0.0 and the
// summary gets none.
Summary measure_closed_loop(const Prepared& p, Records& records) {
  const LatencyOptions& o = *p.options;
  const std::uint64_t capacity = record_capacity(o, 0.0);
  prepare_records(p, capacity, records);
  std::uint64_t last_completed = 0;
  std::array<std::uint64_t, BUCKETS> last{};
  const Monitor monitor = [&](const LiveView& view) { print_progress(view, last_completed, last, o.percentile); };
  // A minimum of 0 under the program's own rules leaves --queries to act through the record
  // capacity alone.
  const ClosedLoop loop{nanoseconds_of(o.duration_s), floors(o) ? min_queries_of(o) : 0, p.closed_loop_cpu};
  const RunOutcome outcome = run_closed_loop(*p.models[0], loop, records, workload_of(p), interrupted, monitor);
  if (outcome.start_failure) exit_error(*outcome.start_failure);
  // Stopping at the count --queries asked for is the run's end, not a flaw.
  const bool records_full = outcome.records_full && (floors(o) || capacity < o.queries.value_or(UINT64_MAX));
  return summarise(records, outcome, inputs_of(o, std::nullopt, records_full));
}

// The first rate a run (or a peak search) offers. Below the queries an
// estimate needs over the duration, a run can only be INVALID.
double first_rate(const LatencyOptions& o) {
  const double given = o.qps.value_or(PEAK_START_QPS);
  if (!o.find_peak) return given;
  // If the estimate needed 20,000 queries over 10 s, the search would start at 2,000 q/s instead
  // of the default 1,000.
  return std::max(given, static_cast<double>(queries_needed(o.rules, o.scenario, o.percentile)) / o.duration_s);
}

// Interruption is checked first, so a run cut short reports that status even if it has a verdict.
int status_of(const Summary& summary) {
  if (summary.partial()) return STATUS_INTERRUPTED;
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

void write_log(const Prepared& p, const Records& records, const Summary& summary) {
  if (p.log) write_query_log(*p.log, records, summary.queries);
}

struct PeakRun {
  PeakResult result;
  std::optional<Summary> shown;  // the peak's run, or the last one run when none passed
};

// Wraps measure_server as the search's run function and keeps the summary worth showing. The log
// has to be written inside the callback, because the next rate reuses the records.
PeakRun find_peak(const Prepared& p, Records& records) {
  const LatencyOptions& o = *p.options;
  PeakRun found;
  std::optional<double> best;
  std::size_t index = 0;
  const RunRate run = [&](double qps) {
    // This stays the answer when the records would not fit: the rate is not run and has no
    // verdict.
    PeakStep step{qps, Outcome::DoesNotFit, std::nullopt, std::nullopt};
    if (!capacity_refusal(p, qps)) {
      Summary summary = measure_server(p, qps, records);
      step = {qps, outcome_of(summary), summary.verdict, summary.at_percentile};
      const bool peak = step.outcome == Outcome::Pass && (!best || qps > *best);
      // Until a rate passes, each completed run replaces the one shown; afterwards only a higher
      // pass does. If 1000 and 500 fail, 250 passes and 354 fails, the run at 250 is shown.
      if (peak || !best) {
        if (peak) best = qps;
        write_log(p, records, summary);
        found.shown = std::move(summary);
      }
    }
    write_to_stderr(peak_step_line(++index, step, o.percentile));
    return step;
  };
  PeakPlan plan;
  plan.first_qps = first_rate(o);
  found.result = search_peak(plan, run);
  return found;
}

// Reads the latency bound without checking it, so a search that found a peak must have been given
// --bound-us.
std::string peak_line(const LatencyOptions& o, const PeakResult& search) {
  auto rate = [](double qps) { return grouped(static_cast<std::uint64_t>(std::llround(qps))); };
  std::string line = "find-peak: ";
  if (search.peak) {
    line += "peak " + rate(*search.peak) + " q/s with p" + decimal_text(o.percentile) + " within " +
            decimal_text(*o.bound_us) + " µs";
  } else {
    line += "no rate passed";
  }
  line += " (" + std::to_string(search.steps.size()) + " runs";
  if (search.ceiling) line += "; lowest rate beyond the peak " + rate(*search.ceiling) + " q/s";
  for (double lagged : search.lagged) line += "; " + rate(lagged) + " q/s INVALID for issuer lag, not counted";
  if (search.partial) line += "; PARTIAL: interrupted";
  return line + ")\n";
}

// std::exit does not destroy the caller's local objects, `p` among them, so each claimed file is
// closed explicitly here. The log already has its contents and only needs closing.
[[noreturn]] void finish(const Prepared& p, const Summary& summary, const PeakResult* search, int status) {
  const LatencyOptions& o = *p.options;
  write_to_stderr(human_block(p.context, summary));
  if (search != nullptr) write_to_stderr(peak_line(o, *search));
  if (p.json) {
    const std::string document = json_document(p.context, summary, search);
    append_claimed(*p.json, std::as_bytes(std::span(document.data(), document.size())));
    close_claimed(*p.json);
  }
  if (p.out) {
    append_claimed(*p.out, std::as_bytes(p.first_pass));
    close_claimed(*p.out);
  }
  if (p.log) close_claimed(*p.log);
  std::exit(status);
}

// The CPUs to place on: ZARN_CPUS's list when set, else the process's.
std::vector<int> placement_cpus(std::string_view zarn_cpus) {
  // The list replaces the process's own CPUs entirely, and a list that is refused ends the program
  // with the reason.
  if (zarn_cpus.empty()) return usable_cpus();
  const dlinear::Pinning pinning = dlinear::pinning_of(zarn_cpus);
  if (!pinning.refusal.empty()) exit_error(pinning.refusal);
  return std::vector<int>(pinning.cpus.begin(), pinning.cpus.end());
}

// The models live until the process ends, with their worker threads. Each
// is built from the process's whole mask: building pins the building thread
// to the model's first CPU, which the next model's check must not see.
std::vector<const Predictor*> build_models(const ServedModel& model, const LatencyOptions& options,
                                           const std::vector<std::string>& cpu_lists) {
  const std::optional<pool::CpuSet> mask = pool::affinity_mask();
  std::vector<const Predictor*> models;
  for (const std::string& list : cpu_lists) {
    if (mask) set_calling_thread_mask(*mask);
    FactoryResult built = model.build(options.threads, list);
    if (!built.predictor) exit_error(built.failure.empty() ? "the model cannot be built" : built.failure);
    // Ownership is given up on purpose: these raw pointers are not deleted, so no model is torn
    // down while threads may still use it.
    models.push_back(built.predictor.release());
  }
  // Undoes the last model's pinning too. Threads started later inherit the creating thread's mask,
  // and would otherwise begin confined to that model's CPU.
  if (mask) set_calling_thread_mask(*mask);
  return models;
}

std::optional<ClaimedFile> claim(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  return claim_file(*path);
}

}  // namespace

// Does not return: each path ends in finish or in an error exit. The two glibc settings keep up to
// 1 GiB of freed memory at the top of the heap and serve blocks under 32 MiB from the heap, so
// reused memory is not unmapped and faulted in again.
void run_program(const ModelSpec& spec, PlacedFactory placed) {
  ::mallopt(M_TRIM_THRESHOLD, 1073741824);
  ::mallopt(M_MMAP_THRESHOLD, 33554432);
  // Static, because the model's build closure and `p` refer to these objects by address up to the
  // exit.
  static const LatencyOptions options = parse(spec);
  static const ServedModel model = served_model(spec, options, placed);
  const bool server = options.scenario == Scenario::Server;
  const char* zarn_cpus = std::getenv("ZARN_CPUS");
  const std::string_view listed = zarn_cpus != nullptr ? zarn_cpus : "";
  // Read before the models are built: building pins the building thread.
  const std::vector<int> cpus = placement_cpus(listed);
  // A closed loop has one caller and so one model, whatever --servers says.
  const std::uint64_t servers =
      server ? (options.servers != 0 ? options.servers : default_servers(cpus.size(), options.threads)) : 1;

  // Everything that can be judged before anything is allocated.
  if (auto refusal = threads_refusal(servers, options.threads)) exit_error(*refusal);
  const double first_qps = first_rate(options);
  // A peak search is exempt, since it can climb from a rate that is too low. A single run cannot:
  // at 0.01 q/s arrivals average 100 s apart, so a 10 s run may well have none.
  if (server && !options.find_peak) {
    const std::int64_t first = first_arrival_ns(first_qps, options.seed, options.rules);
    if (first >= nanoseconds_of(options.duration_s)) {
      exit_error("--qps " + decimal_text(first_qps, 12) + ": no query arrives within --duration-s " +
                 decimal_text(options.duration_s) + " (with --seed " + std::to_string(options.seed) +
                 " the first is due at " + decimal_text(static_cast<double>(first) / 1e9) + " s)");
    }
  }
  // Covers the first rate only; the search checks its later rates itself before running them.
  if (auto refusal = records_refusal(record_capacity(options, first_qps), samples_per_query(options),
                                     buffer_bytes(model, options, servers))) {
    exit_error(*refusal);
  }

  Prepared p{&model, &options, read_windows(options.windows, model.input_len), {}, {}, {}, {}, {}, {}, {}, {}};
  // The first-use mark needs the top bit of a 32-bit number, so 2,147,483,647 windows are the most
  // accepted.
  if (p.windows.count >= MOST_WINDOWS) {
    exit_error(options.windows + ": " + std::to_string(p.windows.count) + " windows, more than the " +
               std::to_string(MOST_WINDOWS - 1) + " a run can number");
  }
  // Claimed now, so that a path that cannot be written fails before the run.
  p.json = claim(options.json);
  p.out = claim(options.out);
  p.log = claim(options.log);
  // The buffer starts as NaN, so a forecast the run does not write stays recognisable in the
  // output file.
  if (options.out) {
    const std::uint64_t count = p.windows.count * model.output_len;
    p.first_pass = std::span<float>(allocate_nan_floats(count), count);
  }
  std::vector<std::string> cpu_lists;
  if (server) {
    p.placement = place(cpus, servers, options.threads);
    // Each server's model gets its own CPU list, in the order run_server later receives the
    // models.
    for (const std::vector<int>& slice : p.placement.servers) cpu_lists.push_back(cpu_list_text(slice));
    if (p.placement.shared) {
      write_to_stderr("warning: the issuer shares CPU " + std::to_string(*p.placement.shared) +
                      " with a server: its waits for that CPU show as issuer lag (give the run more CPUs or fewer "
                      "servers)\n");
    }
  } else {
    // The closed loop's model gets ZARN_CPUS as it was written, and the calling thread is tied to
    // the first CPU only when that list was given.
    cpu_lists.emplace_back(listed);
    if (!listed.empty()) p.closed_loop_cpu = cpus.front();
  }
  // The CPU count comes from the list read before any model was built, so pinning does not shrink
  // what the report says.
  p.context = RunContext{&options, servers, kernel_name(), processor_name(), cpus.size(), model.file_shape};
  p.models = build_models(model, options, cpu_lists);
  // Installed after the models are built, so until then an interrupt ends the process at once by
  // its default action; from here on it only sets the flag.
  catch_interrupt();

  static Records records;
  if (!server) {
    const Summary summary = measure_closed_loop(p, records);
    write_log(p, records, summary);
    finish(p, summary, nullptr, status_of(summary));
  }
  if (!options.find_peak) {
    // Reads --qps without checking it, so the options must hold a rate for a server run without
    // --find-peak.
    const Summary summary = measure_server(p, *options.qps, records);
    write_log(p, records, summary);
    finish(p, summary, nullptr, status_of(summary));
  }
  PeakRun found = find_peak(p, records);
  // Needs at least one rate that was really run, as only those fill it; the first rate's records
  // were checked for room before the models were built.
  Summary shown = std::move(*found.shown);
  // A peak found means success even though later, higher rates failed; with none, the last run
  // shown decides.
  int status = found.result.peak ? STATUS_PASS : status_of(shown);
  if (found.result.partial) {
    // The run shown may have ended well; the search it belongs to did not.
    shown.flaws.interrupted = true;
    status = STATUS_INTERRUPTED;
  }
  finish(p, shown, &found.result, status);
}

}  // namespace zarn::latency
