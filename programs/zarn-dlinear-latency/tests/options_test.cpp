// The command line: defaults, misuse and the values the program refuses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/latency_options.hpp"

namespace zarn::latency {
namespace {

// Puts the program name, --data and --windows in front of `rest`, so that a case lists only the
// options it is about and cannot fail for lack of those two. The views in the cases refer to
// string literals, so they stay valid after the local vector is gone.
LatencyParse parse(std::vector<std::string_view> rest) {
  std::vector<std::string_view> arguments{"zarn-dlinear-latency", "--data", "ETTh1", "--windows", "w"};
  arguments.insert(arguments.end(), rest.begin(), rest.end());
  return parse_latency_arguments(arguments);
}

// Of the two --qps values the later one, 2500.5, must win, and --qps and --find-peak must be
// accepted together. The fields whose options are not given here show their defaults.
TEST(LatencyOptions, DefaultsAndLaterOccurrences) {
  const LatencyParse parsed =
      parse({"--scenario", "server", "--qps", "5", "--qps", "2500.5", "--find-peak", "--bound-us", "1000"});
  // Stops the test here on a Misuse or Refusal, because std::get on the wrong alternative would
  // throw.
  ASSERT_TRUE(std::holds_alternative<LatencyOptions>(parsed));
  const auto& o = std::get<LatencyOptions>(parsed);
  EXPECT_EQ(o.scenario, Scenario::Server);
  EXPECT_EQ(o.qps, 2500.5);
  // Zero can only mean that --servers was not given: an explicit 0 is refused, as
  // RefusedValuesSayWhy checks.
  EXPECT_EQ(o.servers, 0u);
  EXPECT_EQ(o.threads, 1u);
  EXPECT_EQ(o.max_batch, 16u);
  EXPECT_EQ(o.batch_wait_us, 0.0);
  EXPECT_EQ(o.duration_s, 10.0);
  EXPECT_EQ(o.percentile, 99.0);
  EXPECT_FALSE(o.queries);
  EXPECT_TRUE(o.find_peak);
  EXPECT_EQ(o.rules, Rules::Own);
  EXPECT_EQ(o.order, Order::File);
  EXPECT_FALSE(o.log);
}

// The default percentile depends on rules and scenario together: under LoadGen rules single-stream
// gets 90 but server keeps 99. The order turns random under those rules unless --order says
// otherwise.
TEST(LatencyOptions, LoadGenRulesChangeTheDefaults) {
  // The second case shows that --min-duration-s and --min-queries land in `duration_s` and
  // `queries`, the fields that hold the caps under the own rules. The last case keeps the own
  // rules and shows that --order random works without LoadGen.
  const struct {
    std::vector<std::string_view> rest;
    double percentile;
    Order order;
    double duration_s;
    std::optional<std::uint64_t> queries;
  } cases[] = {
      {{"--scenario", "single-stream", "--rules", "loadgen"}, 90, Order::Random, 10, std::nullopt},
      {{"--scenario", "single-stream", "--rules", "loadgen", "--percentile", "99", "--order", "file",
        "--min-duration-s", "60", "--min-queries", "1024"},
       99,
       Order::File,
       60,
       1024},
      {{"--scenario", "server", "--rules", "loadgen", "--qps", "5"}, 99, Order::Random, 10, std::nullopt},
      {{"--scenario", "multi-stream", "--order", "random"}, 99, Order::Random, 10, std::nullopt},
  };
  // Failures are labelled with rest[1], the scenario name, so each case must begin with --scenario
  // and its value. The two single-stream cases share a label.
  for (const auto& c : cases) {
    const LatencyParse parsed = parse(c.rest);
    ASSERT_TRUE(std::holds_alternative<LatencyOptions>(parsed)) << c.rest[1];
    const auto& o = std::get<LatencyOptions>(parsed);
    EXPECT_EQ(o.percentile, c.percentile) << c.rest[1];
    EXPECT_EQ(o.order, c.order) << c.rest[1];
    EXPECT_EQ(o.duration_s, c.duration_s) << c.rest[1];
    // Compares optionals: std::nullopt matches only an unset count, so a default of 0 would fail
    // here.
    EXPECT_EQ(o.queries, c.queries) << c.rest[1];
  }
}

// Misuse is for command lines that do not fit the grammar, as opposed to well-formed ones with a
// value that is turned down, which give a Refusal. A count that is not a number, such as
// --max-batch x, falls on this side, while --qps fast is a Refusal with a message.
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
    // The label guards against the empty first case, since back() on an empty vector is undefined.
    EXPECT_TRUE(std::holds_alternative<Misuse>(parse(rest))) << (rest.empty() ? "" : rest.back());
  }
}

// Messages are compared in full, so rewording one in the parser means changing it here too. They
// quote the value as typed: 0.0 stays 0.0 and 1e3 is not expanded. A leading minus, as in --qps
// -5, is still read as the option's value.
TEST(LatencyOptions, RefusedValuesSayWhy) {
  // Some cases sit at or near a limit. 2,000,000,000 queries per second mean a gap of 0.5 ns,
  // under the 1 ns resolution. 65538 is one above the largest --max-batch, and
  // 18446744073709551615, the largest 64-bit count, must be refused as too large rather than wrap
  // around. The clock limits agree across units: 2305843009213694 µs is just over 2305843009 s. A
  // server run with only --bound-us gets its own message, different from the one without any rate
  // or bound.
  const struct {
    std::vector<std::string_view> rest;
    std::string message;
  } cases[] = {
      {{"--scenario", "batch"}, "unknown scenario batch (expected single-stream, multi-stream or server)"},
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
      // Values beyond what can run.
      {{"--scenario", "server", "--qps", "10", "--max-batch", "1152921504606846976"},
       "--max-batch 1152921504606846976: above 65537, the most windows a server can find queued at once"},
      {{"--scenario", "server", "--qps", "10", "--max-batch", "18446744073709551615"},
       "--max-batch 18446744073709551615: above 65537, the most windows a server can find queued at once"},
      {{"--scenario", "server", "--qps", "10", "--max-batch", "65538"},
       "--max-batch 65538: above 65537, the most windows a server can find queued at once"},
      {{"--scenario", "multi-stream", "--samples-per-query", "1000000"},
       "--samples-per-query 1000000: above 65537, the most windows one query may hold"},
      {{"--scenario", "multi-stream", "--samples-per-query", "0"}, "--samples-per-query must be at least 1"},
      {{"--scenario", "server", "--qps", "10", "--duration-s", "100000000000", "--queries", "1000"},
       "--duration-s 100000000000: beyond the clock's range (at most 2305843009 s)"},
      {{"--scenario", "server", "--qps", "10", "--batch-wait-us", "100000000000000000000"},
       "--batch-wait-us 100000000000000000000: beyond the clock's range (at most 2305843009213694 µs)"},
      {{"--scenario", "single-stream", "--bound-us", "3000000000000000"},
       "--bound-us 3000000000000000: beyond the clock's range (at most 2305843009213694 µs)"},
      // Options of another scenario or rule set.
      {{"--scenario", "server", "--qps", "10", "--samples-per-query", "4"},
       "--samples-per-query applies to the multi-stream scenario only"},
      {{"--scenario", "single-stream", "--rules", "strict"}, "unknown rules strict (expected own or loadgen)"},
      {{"--scenario", "single-stream", "--order", "shuffled"}, "unknown order shuffled (expected file or random)"},
      {{"--scenario", "single-stream", "--min-queries", "100"},
       "--min-duration-s and --min-queries apply to --rules loadgen only (its floors)"},
      {{"--scenario", "single-stream", "--rules", "loadgen", "--duration-s", "5"},
       "--duration-s and --queries are caps of the own rules; --rules loadgen takes --min-duration-s and "
       "--min-queries"},
  };
  for (const auto& c : cases) {
    const LatencyParse parsed = parse(c.rest);
    // Labelled with the expected message, which tells the cases apart better than their options
    // would. A Misuse or accepted options end the test here, before std::get could throw.
    ASSERT_TRUE(std::holds_alternative<Refusal>(parsed)) << c.message;
    EXPECT_EQ(std::get<Refusal>(parsed).message, c.message);
  }
}

// Fixes the number syntax behind options such as --qps: an optional plus, digits and at most one
// point, with digits needed on one side of it only.
TEST(LatencyOptions, Decimals) {
  // The expected values are exact in binary, so plain equality is enough and no tolerance is
  // needed.
  EXPECT_EQ(parse_decimal("12"), 12.0);
  EXPECT_EQ(parse_decimal("+0.5"), 0.5);
  // Leading zeros are skipped over, not read as octal, and trailing zeros change nothing.
  EXPECT_EQ(parse_decimal("007.250"), 7.25);
  EXPECT_EQ(parse_decimal("3."), 3.0);
  EXPECT_EQ(parse_decimal(".5"), 0.5);
  // A sign or a point alone has no digit. Spaces on either side are refused rather than trimmed,
  // and hexadecimal, infinity and exponents are refused although strtod would take them. A minus
  // is refused even before zero, so -0 does not pass as 0.
  for (std::string_view bad : {"", "+", ".", "1.2.3", " 1", "1 ", "0x10", "inf", "-0", "1e9"}) {
    // Tests that there is no value at all, which a comparison with some number could not show.
    EXPECT_FALSE(parse_decimal(bad)) << bad;
  }
}

}  // namespace
}  // namespace zarn::latency
