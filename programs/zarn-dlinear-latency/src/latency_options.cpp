/*
 * Turns the command line into LatencyOptions, or into the reason it cannot be run. Parsing first
 * checks every argument's encoding, then stores each value unjudged in a Typed through the option
 * table, and only then judges the whole. The judges run in a fixed order, scenario and rules
 * before times and counts, because the later ones rely on what the first has set and refused. The
 * first refusal ends the work.
 */
#include "latency_options.hpp"

#include <charconv>
#include <cmath>
#include <ctime>

#include "cli/src/lib/decimal.hpp"
#include "cli/src/lib/utf8.hpp"
#include "limits.hpp"

namespace zarn::latency {
namespace {

// Where an option's value goes once read: a text judged later, a count, or
// the flag.
enum class Kind { Text, Count, Flag };

// Declared ahead because Named holds pointers to its members.
struct Typed;

// Ties an option's spelling to the member of Typed that receives its value. Only the pointer that
// matches `kind` is set, and a Flag has neither, so `kind` must be tested before either is
// followed.
struct Named {
  std::string_view name;
  Kind kind;
  std::optional<std::string_view> Typed::*text = nullptr;
  std::optional<std::uint64_t> Typed::*count = nullptr;
};

// The values as typed; checked once every argument has been read, so that a
// later occurrence replaces an earlier one before anything is judged.
struct Typed {
  // These view the caller's argument text, which must stay alive until judging is over.
  std::optional<std::string_view> data, model, windows, scenario, rules, order, qps, batch_wait, duration, min_duration,
      bound, percentile, json, out, log;
  std::optional<std::uint64_t> servers, threads, max_batch, samples, queries, min_queries, seed;
  bool find_peak = false;
};

// A new text or count option needs only a member and a row here. A second flag needs more: the
// parser sets find_peak for whatever row is a Flag.
const Named OPTIONS[] = {
    {"--data", Kind::Text, &Typed::data},
    {"--model", Kind::Text, &Typed::model},
    {"--windows", Kind::Text, &Typed::windows},
    {"--scenario", Kind::Text, &Typed::scenario},
    {"--rules", Kind::Text, &Typed::rules},
    {"--order", Kind::Text, &Typed::order},
    {"--qps", Kind::Text, &Typed::qps},
    {"--servers", Kind::Count, nullptr, &Typed::servers},
    {"--threads", Kind::Count, nullptr, &Typed::threads},
    {"--max-batch", Kind::Count, nullptr, &Typed::max_batch},
    {"--batch-wait-us", Kind::Text, &Typed::batch_wait},
    {"--samples-per-query", Kind::Count, nullptr, &Typed::samples},
    {"--duration-s", Kind::Text, &Typed::duration},
    {"--queries", Kind::Count, nullptr, &Typed::queries},
    {"--min-duration-s", Kind::Text, &Typed::min_duration},
    {"--min-queries", Kind::Count, nullptr, &Typed::min_queries},
    {"--seed", Kind::Count, nullptr, &Typed::seed},
    {"--bound-us", Kind::Text, &Typed::bound},
    {"--percentile", Kind::Text, &Typed::percentile},
    {"--find-peak", Kind::Flag},
    {"--json", Kind::Text, &Typed::json},
    {"--out", Kind::Text, &Typed::out},
    {"--log", Kind::Text, &Typed::log},
};

// Matches the whole token, so "--qps=5" finds nothing and the value has to be an argument of its
// own.
const Named* option_named(std::string_view token) {
  for (const Named& entry : OPTIONS) {
    if (entry.name == token) return &entry;
  }
  return nullptr;
}

std::string quoted(std::string_view option, std::string_view text) {
  return std::string(option) + " " + std::string(text);
}

// Writes `value` only on success; zero is refused along with text that does not parse.
std::optional<Refusal> positive(std::string_view option, std::string_view text, double& value) {
  const auto parsed = parse_decimal(text);
  if (!parsed || *parsed <= 0.0) return Refusal{quoted(option, text) + ": not a positive number"};
  value = *parsed;
  return std::nullopt;
}

// A time the run's clock must hold: `value` in units of `unit_ns`.
std::optional<Refusal> within_clock(std::string_view option, std::string_view text, double value, double unit_ns,
                                    std::string_view unit) {
  // Used for the message alone: the limit turned back into the option's own unit, its fraction cut
  // off. The test itself compares nanoseconds, so 2 with a unit of 1e3 is judged as 2000.
  const double most = static_cast<double>(MOST_CLOCK_NS) / unit_ns;
  if (value * unit_ns <= static_cast<double>(MOST_CLOCK_NS)) return std::nullopt;
  return Refusal{quoted(option, text) + ": beyond the clock's range (at most " +
                 std::to_string(static_cast<std::uint64_t>(most)) + " " + std::string(unit) + ")"};
}

std::optional<Refusal> at_least_one(std::string_view option, std::uint64_t value) {
  if (value == 0) return Refusal{std::string(option) + " must be at least 1"};
  return std::nullopt;
}

// Accepts 1 up to and including MOST_WINDOWS_AT_ONCE; `what` completes the sentence of the
// message.
std::optional<Refusal> windows_at_once(std::string_view option, std::uint64_t value, std::string_view what) {
  if (auto refused = at_least_one(option, value)) return refused;
  if (value <= MOST_WINDOWS_AT_ONCE) return std::nullopt;
  return Refusal{quoted(option, std::to_string(value)) + ": above " + std::to_string(MOST_WINDOWS_AT_ONCE) +
                 ", the most windows " + std::string(what)};
}

// Falls back to 1 ns when the clock cannot be asked or reports zero, so the result is at least 1.
std::int64_t clock_resolution_ns() {
  timespec resolution{};
  if (::clock_getres(CLOCK_MONOTONIC, &resolution) != 0) return 1;
  const std::int64_t ns = static_cast<std::int64_t>(resolution.tv_sec) * 1'000'000'000 + resolution.tv_nsec;
  return ns > 0 ? ns : 1;
}

// Settles scenario, rules and order, and refuses options that do not belong to them. It reads
// `typed.scenario` unchecked, as the parser has already required it.
std::optional<Refusal> judge_scenario(const Typed& typed, LatencyOptions& options) {
  const std::string_view name = *typed.scenario;
  if (name == "server") {
    options.scenario = Scenario::Server;
  } else if (name == "single-stream") {
    options.scenario = Scenario::SingleStream;
  } else if (name == "multi-stream") {
    options.scenario = Scenario::MultiStream;
  } else {
    return Refusal{"unknown scenario " + std::string(name) + " (expected single-stream, multi-stream or server)"};
  }
  // What counts is that the option was typed, not its value: even one that repeats a default is
  // refused here.
  if (options.scenario != Scenario::Server &&
      (typed.qps || typed.servers || typed.max_batch || typed.batch_wait || typed.find_peak)) {
    return Refusal{"--qps, --servers, --max-batch, --batch-wait-us and --find-peak apply to the server scenario only"};
  }
  if (options.scenario != Scenario::MultiStream && typed.samples) {
    return Refusal{"--samples-per-query applies to the multi-stream scenario only"};
  }
  if (!typed.rules || *typed.rules == "own") {
    options.rules = Rules::Own;
  } else if (*typed.rules == "loadgen") {
    options.rules = Rules::LoadGen;
  } else {
    return Refusal{"unknown rules " + std::string(*typed.rules) + " (expected own or loadgen)"};
  }
  const bool own = options.rules == Rules::Own;
  // Together with the next test this leaves at most one of each cap and floor pair, which lets
  // judge_times and judge_counts store both kinds in the same member.
  if (own && (typed.min_duration || typed.min_queries)) {
    return Refusal{"--min-duration-s and --min-queries apply to --rules loadgen only (its floors)"};
  }
  if (!own && (typed.duration || typed.queries)) {
    return Refusal{
        "--duration-s and --queries are caps of the own rules; --rules loadgen takes --min-duration-s "
        "and --min-queries"};
  }
  // The default depends on the rules, so they must be settled first.
  if (!typed.order) {
    options.order = own ? Order::File : Order::Random;
  } else if (*typed.order == "file") {
    options.order = Order::File;
  } else if (*typed.order == "random") {
    options.order = Order::Random;
  } else {
    return Refusal{"unknown order " + std::string(*typed.order) + " (expected file or random)"};
  }
  return std::nullopt;
}

std::optional<Refusal> judge_times(const Typed& typed, LatencyOptions& options) {
  if (typed.qps) {
    double qps = 0.0;
    if (auto refused = positive("--qps", *typed.qps, qps)) return refused;
    // The mean gap between arrivals: 1000 queries a second give 1,000,000 ns. With a resolution of
    // 1 ns, a rate of 1e9 just passes and 2e9, a gap of 0.5 ns, is refused.
    const double gap_ns = 1e9 / qps;
    const std::int64_t resolution = clock_resolution_ns();
    if (gap_ns < static_cast<double>(resolution)) {
      return Refusal{"--qps " + std::string(*typed.qps) + ": a mean gap below the clock's resolution of " +
                     std::to_string(resolution) + " ns cannot be scheduled"};
    }
    options.qps = qps;
  }
  // At most one of the two is present by now; the option's name is chosen the same way so that a
  // refusal quotes what was typed.
  const auto& duration = typed.duration ? typed.duration : typed.min_duration;
  if (duration) {
    const std::string_view option = typed.duration ? "--duration-s" : "--min-duration-s";
    if (auto refused = positive(option, *duration, options.duration_s)) return refused;
    if (auto refused = within_clock(option, *duration, options.duration_s, 1e9, "s")) return refused;
  }
  if (typed.bound) {
    double bound = 0.0;
    if (auto refused = positive("--bound-us", *typed.bound, bound)) return refused;
    if (auto refused = within_clock("--bound-us", *typed.bound, bound, 1e3, "µs")) return refused;
    options.bound_us = bound;
  }
  if (typed.percentile) {
    const auto p = parse_decimal(*typed.percentile);
    // Three decimals means that a thousand times the value is whole: 99.9 gives 99900 and passes,
    // 99.9995 gives 99999.5 and does not. The tolerance absorbs binary rounding, since a decimal
    // such as 99.9 has no exact double.
    if (!p || *p <= 0.0 || *p >= 100.0 || std::abs(*p * 1000.0 - std::round(*p * 1000.0)) > 1e-6) {
      return Refusal{"--percentile " + std::string(*typed.percentile) +
                     ": not a number above 0 and below 100 with at most three decimals"};
    }
    // A typed percentile wins over the 90 that the loadgen rules set for single-stream.
    options.percentile = *p;
  } else if (options.rules == Rules::LoadGen && options.scenario == Scenario::SingleStream) {
    options.percentile = 90.0;
  }
  if (typed.batch_wait) {
    // Zero is allowed here, hence no call to positive(); a minus sign already fails in
    // parse_decimal.
    const auto wait = parse_decimal(*typed.batch_wait);
    if (!wait) return Refusal{"--batch-wait-us " + std::string(*typed.batch_wait) + ": not a number of 0 or more"};
    if (auto refused = within_clock("--batch-wait-us", *typed.batch_wait, *wait, 1e3, "µs")) return refused;
    options.batch_wait_us = *wait;
  }
  return std::nullopt;
}

// An option that was not typed leaves its member of `options` untouched.
std::optional<Refusal> judge_counts(const Typed& typed, LatencyOptions& options) {
  if (typed.servers) {
    if (auto refused = at_least_one("--servers", *typed.servers)) return refused;
    options.servers = *typed.servers;
  }
  if (typed.threads) {
    if (auto refused = at_least_one("--threads", *typed.threads)) return refused;
    options.threads = *typed.threads;
  }
  if (typed.max_batch) {
    if (auto refused = windows_at_once("--max-batch", *typed.max_batch, "a server can find queued at once"))
      return refused;
    options.max_batch = *typed.max_batch;
  }
  if (typed.samples) {
    if (auto refused = windows_at_once("--samples-per-query", *typed.samples, "one query may hold")) return refused;
    options.samples_per_query = *typed.samples;
  }
  if (typed.queries) {
    if (auto refused = at_least_one("--queries", *typed.queries)) return refused;
    options.queries = *typed.queries;
  }
  if (typed.min_queries) {
    if (auto refused = at_least_one("--min-queries", *typed.min_queries)) return refused;
    // Shares the member with --queries: whether it is a cap or a floor follows from options.rules.
    options.queries = *typed.min_queries;
  }
  if (typed.seed) options.seed = *typed.seed;
  return std::nullopt;
}

// Expects windows, scenario and at least one of data and model to be present, and reads the first
// two unchecked.
LatencyParse judge(const Typed& typed) {
  LatencyOptions options;
  if (typed.data && typed.model) return Refusal{"--data and --model both given: run a built-in model or a model file"};
  if (typed.data) options.data = *typed.data;
  if (typed.model) options.model = std::string(*typed.model);
  options.windows = *typed.windows;
  if (auto refused = judge_scenario(typed, options)) return *refused;
  if (auto refused = judge_times(typed, options)) return *refused;
  if (auto refused = judge_counts(typed, options)) return *refused;
  options.find_peak = typed.find_peak;
  if (options.find_peak && !options.bound_us) return Refusal{"--find-peak needs --bound-us"};
  // Either a rate or the peak search is enough, and both together pass. A bound without either
  // gets a message of its own.
  if (options.scenario == Scenario::Server && !options.qps && !options.find_peak) {
    if (options.bound_us)
      return Refusal{"--bound-us needs a rate in the server scenario: give --qps RATE or --find-peak"};
    return Refusal{"the server scenario needs --qps RATE or --find-peak"};
  }
  if (typed.json) options.json = std::string(*typed.json);
  if (typed.out) options.out = std::string(*typed.out);
  if (typed.log) options.log = std::string(*typed.log);
  return options;
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) {
  // from_chars takes no leading plus, so one is dropped; a second one fails in the loop below.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Plain decimals only: digits, at most one point; no sign, exponent, hex, inf or nan.
  bool digit = false;
  bool point = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  // Catches the empty text, "+" and ".", while "5." and ".5" have a digit and go on.
  if (!digit) return std::nullopt;
  double value = 0.0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  // The whole text must be consumed, and a number too large for a double is refused rather than
  // clamped.
  if (result.ec != std::errc{} || result.ptr != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// Keeps one processor back and divides the rest by the threads of each server: 8 processors and 2
// threads give 7 / 2 = 3 servers. One processor, or zero threads, still gives 1.
std::uint64_t default_servers(std::uint64_t usable_cpus, std::uint64_t threads) {
  const std::uint64_t others = usable_cpus > 1 ? usable_cpus - 1 : 0;
  const std::uint64_t servers = threads > 0 ? others / threads : 0;
  return servers > 0 ? servers : 1;
}

// Rounds to the nearest, so 1.6e-9 s gives 2 ns. The range is not checked here: the product must
// fit in 64 bits.
std::int64_t nanoseconds_of(double seconds) { return static_cast<std::int64_t>(std::llround(seconds * 1e9)); }

LatencyParse parse_latency_arguments(std::span<const std::string_view> arguments) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    // Covers argument 0 too, though option reading starts at 1, and comes before any other
    // complaint.
    if (!is_valid_utf8(arguments[i])) return NonUtf8Argument{i};
  }
  Typed typed;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const Named* option = option_named(arguments[i]);
    if (option == nullptr) return Misuse{};
    if (option->kind == Kind::Flag) {
      typed.find_peak = true;
      continue;
    }
    if (i + 1 >= arguments.size()) return Misuse{};
    // The next argument is the value whatever it looks like: "--json --out" stores "--out" as the
    // text for --json.
    const std::string_view value = arguments[++i];
    if (option->kind == Kind::Text) {
      typed.*(option->text) = value;
      continue;
    }
    // A malformed count is Misuse at once, whereas a malformed text is stored and later refused
    // with a message, unless a later occurrence replaces it.
    const auto number = parse_unsigned_decimal(value);
    if (!number) return Misuse{};
    typed.*(option->count) = *number;
  }
  // Tested after the loop because options may come in any order; judge() depends on it.
  if ((!typed.data && !typed.model) || !typed.windows || !typed.scenario) return Misuse{};
  return judge(typed);
}

}  // namespace zarn::latency
