// The command line: defaults, misuse and the values the program refuses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/latency_options.hpp"

namespace zarn::latency {
namespace {

LatencyParse parse(std::vector<std::string_view> rest) {
  std::vector<std::string_view> arguments{"zarn-dlinear-latency", "--data", "ETTh1", "--windows", "w"};
  arguments.insert(arguments.end(), rest.begin(), rest.end());
  return parse_latency_arguments(arguments);
}

TEST(LatencyOptions, DefaultsAndLaterOccurrences) {
  const LatencyParse parsed =
      parse({"--scenario", "server", "--qps", "5", "--qps", "2500.5", "--find-peak", "--bound-us", "1000"});
  ASSERT_TRUE(std::holds_alternative<LatencyOptions>(parsed));
  const auto& o = std::get<LatencyOptions>(parsed);
  EXPECT_EQ(o.scenario, Scenario::Server);
  EXPECT_EQ(o.qps, 2500.5);
  EXPECT_EQ(o.servers, 0u);
  EXPECT_EQ(o.threads, 1u);
  EXPECT_EQ(o.max_batch, 16u);
  EXPECT_EQ(o.batch_wait_us, 0.0);
  EXPECT_EQ(o.duration_s, 10.0);
  EXPECT_EQ(o.percentile, 99.0);
  EXPECT_FALSE(o.queries);
  EXPECT_TRUE(o.find_peak);
  EXPECT_EQ(default_servers(15), 14u);
  EXPECT_EQ(default_servers(1), 1u);
}

TEST(LatencyOptions, GrammarViolationsAreMisuse) {
  const std::vector<std::vector<std::string_view>> cases = {
      {},                                            // no --scenario
      {"--scenario"},                                // no value
      {"--scenario", "server", "--qps"},             // no value
      {"--scenario", "server", "--max-batch", "x"},  // not a count
      {"--scenario", "server", "--servers", "-1"},   // not a count
      {"--scenario", "server", "--qps=5"},           // no such form
      {"--scenario", "server", "--help"},
      {"--scenario", "server", "extra"},
  };
  for (const auto& rest : cases) {
    EXPECT_TRUE(std::holds_alternative<Misuse>(parse(rest))) << (rest.empty() ? "" : rest.back());
  }
}

TEST(LatencyOptions, RefusedValuesSayWhy) {
  const struct {
    std::vector<std::string_view> rest;
    std::string message;
  } cases[] = {
      {{"--scenario", "batch"}, "unknown scenario batch (expected single-stream or server)"},
      {{"--scenario", "server", "--qps", "0"}, "--qps 0: not a positive number"},
      {{"--scenario", "server", "--qps", "-5"}, "--qps -5: not a positive number"},
      {{"--scenario", "server", "--qps", "fast"}, "--qps fast: not a positive number"},
      {{"--scenario", "server", "--qps", "nan"}, "--qps nan: not a positive number"},
      {{"--scenario", "server", "--qps", "1e3"}, "--qps 1e3: not a positive number"},
      {{"--scenario", "server", "--qps", "2000000000"},
       "--qps 2000000000: a mean gap below the clock's resolution of 1 ns cannot be scheduled"},
      {{"--scenario", "server"}, "the server scenario needs --qps RATE or --find-peak"},
      {{"--scenario", "server", "--bound-us", "1000"},
       "--bound-us needs a rate in the server scenario: give --qps RATE or --find-peak"},
      {{"--scenario", "server", "--find-peak"}, "--find-peak needs --bound-us"},
      {{"--scenario", "server", "--qps", "10", "--max-batch", "0"}, "--max-batch must be at least 1"},
      {{"--scenario", "server", "--qps", "10", "--servers", "0"}, "--servers must be at least 1"},
      {{"--scenario", "single-stream", "--threads", "0"}, "--threads must be at least 1"},
      {{"--scenario", "single-stream", "--queries", "0"}, "--queries must be at least 1"},
      {{"--scenario", "single-stream", "--duration-s", "0"}, "--duration-s 0: not a positive number"},
      {{"--scenario", "single-stream", "--bound-us", "0.0"}, "--bound-us 0.0: not a positive number"},
      {{"--scenario", "single-stream", "--percentile", "100"},
       "--percentile 100: not a number above 0 and below 100 with at most three decimals"},
      {{"--scenario", "single-stream", "--percentile", "99.9999"},
       "--percentile 99.9999: not a number above 0 and below 100 with at most three decimals"},
      {{"--scenario", "server", "--qps", "10", "--batch-wait-us", "-1"},
       "--batch-wait-us -1: not a number of 0 or more"},
      {{"--scenario", "single-stream", "--qps", "10"},
       "--qps, --servers, --max-batch, --batch-wait-us and --find-peak apply to the server scenario only"},
  };
  for (const auto& c : cases) {
    const LatencyParse parsed = parse(c.rest);
    ASSERT_TRUE(std::holds_alternative<Refusal>(parsed)) << c.message;
    EXPECT_EQ(std::get<Refusal>(parsed).message, c.message);
  }
}

TEST(LatencyOptions, Decimals) {
  EXPECT_EQ(parse_decimal("12"), 12.0);
  EXPECT_EQ(parse_decimal("+0.5"), 0.5);
  EXPECT_EQ(parse_decimal("007.250"), 7.25);
  EXPECT_EQ(parse_decimal("3."), 3.0);
  EXPECT_EQ(parse_decimal(".5"), 0.5);
  for (std::string_view bad : {"", "+", ".", "1.2.3", " 1", "1 ", "0x10", "inf", "-0", "1e9"}) {
    EXPECT_FALSE(parse_decimal(bad)) << bad;
  }
}

}  // namespace
}  // namespace zarn::latency
