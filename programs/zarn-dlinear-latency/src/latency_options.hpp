#pragma once
// The command line of the latency program: long options, each followed by
// exactly one value, except the flag --find-peak.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "cli/src/lib/options.hpp"

namespace zarn::latency {

enum class Scenario { SingleStream, Server };

struct LatencyOptions {
  std::string data;
  std::string windows;
  Scenario scenario = Scenario::Server;
  std::optional<double> qps;
  std::uint64_t servers = 0;  // 0: the usable cores less one, at least 1
  std::uint64_t threads = 1;
  // A batch of 16 windows costs about 16 single calls, so larger batches
  // buy little throughput and add their whole service time to the latency.
  std::uint64_t max_batch = 16;
  double batch_wait_us = 0.0;
  double duration_s = 10.0;
  std::optional<std::uint64_t> queries;
  std::uint64_t seed = 1;
  std::optional<double> bound_us;
  double percentile = 99.0;
  bool find_peak = false;
  std::optional<std::string> json;
  std::optional<std::string> out;
};

// A value the grammar accepts but the program refuses; `message` says why.
struct Refusal {
  std::string message;
};

using LatencyParse = std::variant<LatencyOptions, Misuse, NonUtf8Argument, Refusal>;

// `arguments[0]` is the program path.
LatencyParse parse_latency_arguments(std::span<const std::string_view> arguments);

// A non-negative finite decimal ("12", "0.5", "+3"), or none.
std::optional<double> parse_decimal(std::string_view text);

// The default server count on a machine with `usable_cores` cores.
std::uint64_t default_servers(std::uint64_t usable_cores);

}  // namespace zarn::latency
