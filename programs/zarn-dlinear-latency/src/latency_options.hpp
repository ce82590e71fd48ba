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

enum class Scenario { SingleStream, MultiStream, Server };

// Whose conventions the figures follow: this program's own, or those of the
// load generator the figures are compared with (percentile index, estimate
// floors, duration and count as floors, its generator and sample order).
enum class Rules { Own, LoadGen };

// The windows queries take: the file's order, cycling, or drawn at random.
enum class Order { File, Random };

struct LatencyOptions {
  // The model: a built-in one by its dataset's name, or a model file (then
  // `data` is empty).
  std::string data;
  std::optional<std::string> model;
  std::string windows;
  Scenario scenario = Scenario::Server;
  Rules rules = Rules::Own;
  Order order = Order::File;
  std::optional<double> qps;
  std::uint64_t servers = 0;  // 0: default_servers()
  std::uint64_t threads = 1;
  // A batch of 16 windows costs about 16 single calls, so larger batches
  // buy little throughput and add their whole service time to the latency.
  std::uint64_t max_batch = 16;
  double batch_wait_us = 0.0;
  std::uint64_t samples_per_query = 8;  // multi-stream
  // Own rules: the run ends at whichever comes first. LoadGen rules: both are
  // floors (--min-duration-s, --min-queries), and a run that misses one is
  // INVALID.
  double duration_s = 10.0;
  std::optional<std::uint64_t> queries;
  std::uint64_t seed = 1;
  std::optional<double> bound_us;
  double percentile = 99.0;
  bool find_peak = false;
  std::optional<std::string> json;
  std::optional<std::string> out;
  std::optional<std::string> log;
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

// The default server count: every CPU but the issuer's, T to a server.
std::uint64_t default_servers(std::uint64_t usable_cpus, std::uint64_t threads);

// `seconds` in nanoseconds, rounded.
std::int64_t nanoseconds_of(double seconds);

}  // namespace zarn::latency
