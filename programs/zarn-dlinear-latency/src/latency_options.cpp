#include "latency_options.hpp"

#include <charconv>
#include <cmath>
#include <ctime>

#include "cli/src/lib/decimal.hpp"
#include "cli/src/lib/utf8.hpp"

namespace zarn::latency {
namespace {

enum class Option {
  Data,
  Windows,
  Scenario,
  Qps,
  Servers,
  Threads,
  MaxBatch,
  BatchWait,
  Duration,
  Queries,
  Seed,
  Bound,
  Percentile,
  FindPeak,
  Json,
  Out
};

struct Named {
  std::string_view name;
  Option option;
};

constexpr Named OPTIONS[] = {
    {"--data", Option::Data},
    {"--windows", Option::Windows},
    {"--scenario", Option::Scenario},
    {"--qps", Option::Qps},
    {"--servers", Option::Servers},
    {"--threads", Option::Threads},
    {"--max-batch", Option::MaxBatch},
    {"--batch-wait-us", Option::BatchWait},
    {"--duration-s", Option::Duration},
    {"--queries", Option::Queries},
    {"--seed", Option::Seed},
    {"--bound-us", Option::Bound},
    {"--percentile", Option::Percentile},
    {"--find-peak", Option::FindPeak},
    {"--json", Option::Json},
    {"--out", Option::Out},
};

std::optional<Option> option_named(std::string_view token) {
  for (const Named& entry : OPTIONS) {
    if (entry.name == token) return entry.option;
  }
  return std::nullopt;
}

// The values as typed; checked once every argument has been read, so that a
// later occurrence replaces an earlier one before anything is judged.
struct Typed {
  std::optional<std::string_view> data, windows, scenario, qps, batch_wait, duration, bound, percentile;
  std::optional<std::uint64_t> servers, threads, max_batch, queries, seed;
  bool find_peak = false;
  std::optional<std::string_view> json, out;
};

std::optional<Refusal> positive(std::string_view option, std::string_view text, double& value) {
  const auto parsed = parse_decimal(text);
  if (!parsed || *parsed <= 0.0)
    return Refusal{std::string(option) + " " + std::string(text) + ": not a positive number"};
  value = *parsed;
  return std::nullopt;
}

std::optional<Refusal> at_least_one(std::string_view option, std::uint64_t value) {
  if (value == 0) return Refusal{std::string(option) + " must be at least 1"};
  return std::nullopt;
}

std::int64_t clock_resolution_ns() {
  timespec resolution{};
  if (::clock_getres(CLOCK_MONOTONIC, &resolution) != 0) return 1;
  const std::int64_t ns = static_cast<std::int64_t>(resolution.tv_sec) * 1'000'000'000 + resolution.tv_nsec;
  return ns > 0 ? ns : 1;
}

LatencyParse judge(const Typed& typed) {
  LatencyOptions options;
  options.data = *typed.data;
  options.windows = *typed.windows;
  if (*typed.scenario == "server") {
    options.scenario = Scenario::Server;
  } else if (*typed.scenario == "single-stream") {
    options.scenario = Scenario::SingleStream;
  } else {
    return Refusal{"unknown scenario " + std::string(*typed.scenario) + " (expected single-stream or server)"};
  }
  const bool server = options.scenario == Scenario::Server;
  if (!server && (typed.qps || typed.servers || typed.max_batch || typed.batch_wait || typed.find_peak)) {
    return Refusal{"--qps, --servers, --max-batch, --batch-wait-us and --find-peak apply to the server scenario only"};
  }
  if (typed.qps) {
    double qps = 0.0;
    if (auto refused = positive("--qps", *typed.qps, qps)) return *refused;
    const double gap_ns = 1e9 / qps;
    const std::int64_t resolution = clock_resolution_ns();
    if (gap_ns < static_cast<double>(resolution)) {
      return Refusal{"--qps " + std::string(*typed.qps) + ": a mean gap below the clock's resolution of " +
                     std::to_string(resolution) + " ns cannot be scheduled"};
    }
    options.qps = qps;
  }
  if (typed.duration) {
    if (auto refused = positive("--duration-s", *typed.duration, options.duration_s)) return *refused;
  }
  if (typed.bound) {
    double bound = 0.0;
    if (auto refused = positive("--bound-us", *typed.bound, bound)) return *refused;
    options.bound_us = bound;
  }
  if (typed.percentile) {
    const auto p = parse_decimal(*typed.percentile);
    if (!p || *p <= 0.0 || *p >= 100.0 || std::abs(*p * 1000.0 - std::round(*p * 1000.0)) > 1e-6) {
      return Refusal{"--percentile " + std::string(*typed.percentile) +
                     ": not a number above 0 and below 100 with at most three decimals"};
    }
    options.percentile = *p;
  }
  if (typed.batch_wait) {
    const auto wait = parse_decimal(*typed.batch_wait);
    if (!wait) return Refusal{"--batch-wait-us " + std::string(*typed.batch_wait) + ": not a number of 0 or more"};
    options.batch_wait_us = *wait;
  }
  if (typed.servers) {
    if (auto refused = at_least_one("--servers", *typed.servers)) return *refused;
    options.servers = *typed.servers;
  }
  if (typed.threads) {
    if (auto refused = at_least_one("--threads", *typed.threads)) return *refused;
    options.threads = *typed.threads;
  }
  if (typed.max_batch) {
    if (auto refused = at_least_one("--max-batch", *typed.max_batch)) return *refused;
    options.max_batch = *typed.max_batch;
  }
  if (typed.queries) {
    if (auto refused = at_least_one("--queries", *typed.queries)) return *refused;
    options.queries = *typed.queries;
  }
  if (typed.seed) options.seed = *typed.seed;
  options.find_peak = typed.find_peak;
  if (options.find_peak && !options.bound_us) return Refusal{"--find-peak needs --bound-us"};
  if (server && !options.qps && !options.find_peak) {
    if (options.bound_us)
      return Refusal{"--bound-us needs a rate in the server scenario: give --qps RATE or --find-peak"};
    return Refusal{"the server scenario needs --qps RATE or --find-peak"};
  }
  if (typed.json) options.json = std::string(*typed.json);
  if (typed.out) options.out = std::string(*typed.out);
  return options;
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) {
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
  if (!digit) return std::nullopt;
  double value = 0.0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (result.ec != std::errc{} || result.ptr != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::uint64_t default_servers(std::uint64_t usable_cores) { return usable_cores > 1 ? usable_cores - 1 : 1; }

LatencyParse parse_latency_arguments(std::span<const std::string_view> arguments) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (!is_valid_utf8(arguments[i])) return NonUtf8Argument{i};
  }
  Typed typed;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const auto option = option_named(arguments[i]);
    if (!option) return Misuse{};
    if (*option == Option::FindPeak) {
      typed.find_peak = true;
      continue;
    }
    if (i + 1 >= arguments.size()) return Misuse{};
    const std::string_view value = arguments[++i];
    std::optional<std::uint64_t>* count = nullptr;
    switch (*option) {
      case Option::Data:
        typed.data = value;
        break;
      case Option::Windows:
        typed.windows = value;
        break;
      case Option::Scenario:
        typed.scenario = value;
        break;
      case Option::Qps:
        typed.qps = value;
        break;
      case Option::BatchWait:
        typed.batch_wait = value;
        break;
      case Option::Duration:
        typed.duration = value;
        break;
      case Option::Bound:
        typed.bound = value;
        break;
      case Option::Percentile:
        typed.percentile = value;
        break;
      case Option::Json:
        typed.json = value;
        break;
      case Option::Out:
        typed.out = value;
        break;
      case Option::Servers:
        count = &typed.servers;
        break;
      case Option::Threads:
        count = &typed.threads;
        break;
      case Option::MaxBatch:
        count = &typed.max_batch;
        break;
      case Option::Queries:
        count = &typed.queries;
        break;
      case Option::Seed:
        count = &typed.seed;
        break;
      case Option::FindPeak:
        break;
    }
    if (count != nullptr) {
      const auto number = parse_unsigned_decimal(value);
      if (!number) return Misuse{};
      *count = *number;
    }
  }
  if (!typed.data || !typed.windows || !typed.scenario) return Misuse{};
  return judge(typed);
}

}  // namespace zarn::latency
