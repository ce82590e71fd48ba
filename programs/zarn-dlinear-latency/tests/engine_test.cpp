// The timed loops with a stand-in model whose service time is known, so that
// what the records say can be checked against what happened.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "src/engine.hpp"
#include "src/sample_order.hpp"
#include "src/schedule.hpp"
#include "src/summary.hpp"

namespace zarn::latency {
namespace {

constexpr std::uint64_t IN = 3;
constexpr std::uint64_t OUT = 2;
constexpr std::int64_t MS = 1'000'000;

// y = 2x + 1 of each window's first OUT values, after busy-waiting
// `service` per call, so that batches cost what one window costs.
class SteadyModel final : public Predictor {
 public:
  explicit SteadyModel(std::chrono::nanoseconds service) : service_(service) {}
  void predict(std::span<const float> x, std::span<float> y) const override {
    const auto until = std::chrono::steady_clock::now() + service_;
    const std::size_t windows = x.size() / IN;
    EXPECT_EQ(y.size(), windows * OUT);
    for (std::size_t w = 0; w < windows; ++w) {
      for (std::size_t j = 0; j < OUT; ++j) y[w * OUT + j] = 2.0f * x[w * IN + j] + 1.0f;
    }
    while (std::chrono::steady_clock::now() < until) {
    }
  }

 private:
  std::chrono::nanoseconds service_;
};

struct Fixture {
  explicit Fixture(std::uint64_t windows) : inputs(windows * IN), first_pass(windows * OUT, -1.0f) {
    for (std::size_t i = 0; i < inputs.size(); ++i) inputs[i] = static_cast<float>(i);
    workload = {inputs, windows, IN, OUT, first_pass};
  }
  void expect_first_pass() const {
    for (std::size_t w = 0; w < first_pass.size() / OUT; ++w) {
      for (std::size_t j = 0; j < OUT; ++j) {
        EXPECT_EQ(first_pass[w * OUT + j], 2.0f * inputs[w * IN + j] + 1.0f) << "window " << w;
      }
    }
  }
  std::vector<float> inputs;
  std::vector<float> first_pass;
  Workload workload;
};

// Records for `queries` queries over the fixture's windows in file order.
void allocate(Records& records, std::uint64_t queries, const Fixture& fixture, std::uint64_t per_query = 1) {
  records.allocate(queries, per_query);
  make_sample_order(records.samples, fixture.workload.window_count, Order::File, 1);
}

SummaryInputs server_inputs(std::optional<double> bound_us, double qps, std::uint64_t queue_limit) {
  SummaryInputs inputs;
  inputs.bound_us = bound_us;
  inputs.offered_qps = qps;
  inputs.queue_limit = queue_limit;
  return inputs;
}

struct ServerRun {
  Records records;
  RunOutcome outcome;
};

ServerRun serve(std::span<const Predictor* const> servers, const ServerConfig& config, double qps,
                std::int64_t duration_ns, Fixture& fixture, const BatchHook& hook = {}) {
  ServerRun run;
  allocate(run.records, schedule_capacity(qps, duration_ns, UINT64_MAX), fixture);
  const std::uint64_t arrivals = make_schedule(run.records.scheduled, qps, duration_ns, 7);
  const std::atomic<bool> stop{false};
  run.outcome = run_server(servers, config, arrivals, run.records, fixture.workload, stop, {}, hook);
  EXPECT_EQ(run.outcome.completed, arrivals);
  return run;
}

void expect_ordered_records(const Records& r, std::uint64_t count, std::uint64_t max_batch) {
  for (std::uint64_t i = 0; i < count; ++i) {
    ASSERT_LE(r.scheduled[i], r.released[i]) << i;
    ASSERT_LE(r.released[i], r.started[i]) << i;
    ASSERT_LE(r.started[i], r.done[i]) << i;
    ASSERT_GE(r.batch[i], 1u) << i;
    ASSERT_LE(r.batch[i], max_batch) << i;
  }
}

TEST(LatencyServer, StallShowsInEveryQueryScheduledDuringIt) {
  // Both servers stop for 100 ms from 300 ms on; the issuer goes on.
  constexpr std::int64_t STALL_BEGIN = 300 * MS;
  constexpr std::int64_t STALL_END = 400 * MS;
  const BatchHook stall = [](std::int64_t now) {
    if (now >= STALL_BEGIN && now < STALL_END) std::this_thread::sleep_for(std::chrono::nanoseconds(STALL_END - now));
  };
  const SteadyModel a(std::chrono::microseconds(20)), b(std::chrono::microseconds(20));
  const Predictor* servers[] = {&a, &b};
  Fixture fixture(7);
  ServerConfig config;
  config.max_batch = 16;
  config.queue_limit = 1'000'000;
  ServerRun run = serve(servers, config, 2000.0, 1000 * MS, fixture, stall);
  const Records& r = run.records;
  std::uint64_t in_stall = 0;
  for (std::uint64_t i = 0; i < run.outcome.completed; ++i) {
    if (r.scheduled[i] < STALL_BEGIN || r.scheduled[i] >= STALL_END) continue;
    ++in_stall;
    // Not released late (the issuer did not stall), yet done only after the stall.
    EXPECT_LT(r.released[i] - r.scheduled[i], 50 * MS) << i;
    EXPECT_GE(r.done[i], STALL_END) << "query " << i << " scheduled at " << r.scheduled[i];
  }
  EXPECT_GT(in_stall, 100u);  // about 200 at 2000 q/s
  expect_ordered_records(r, run.outcome.completed, config.max_batch);

  // About a tenth of the queries waited 0 to 100 ms, so the top 5 % waited
  // more than 40 ms; the service time alone never shows it.
  const Summary summary = summarise(run.records, run.outcome, server_inputs(50'000.0, 2000.0, config.queue_limit));
  EXPECT_GT(summary.latency.p95, 40 * MS);
  EXPECT_GT(summary.latency.p99, 80 * MS);
  EXPECT_GT(summary.queue_wait.p99, 80 * MS);
  EXPECT_LT(summary.service.p99, 20 * MS);
  // Against a 50 ms bound: FAIL, or INVALID when a busy machine also delayed
  // the issuer; never PASS.
  EXPECT_NE(summary.verdict, Verdict::Pass);
  EXPECT_NE(summary.verdict, Verdict::None);
  fixture.expect_first_pass();
}

TEST(LatencyServer, BatchesCycleTheWindowsAndKeepTheFirstPass) {
  // One slow server: queries pile up during each call and go as one batch;
  // 5 windows and batches of up to 8 make batches that wrap around the file.
  const SteadyModel model(std::chrono::milliseconds(2));
  const Predictor* servers[] = {&model};
  Fixture fixture(5);
  ServerConfig config;
  config.max_batch = 8;
  config.queue_limit = 1'000'000;
  ServerRun run = serve(servers, config, 2000.0, 300 * MS, fixture);
  expect_ordered_records(run.records, run.outcome.completed, config.max_batch);
  const Summary summary = summarise(run.records, run.outcome, server_inputs(std::nullopt, 2000.0, config.queue_limit));
  EXPECT_GT(summary.batch_mean, 2.0);
  EXPECT_EQ(summary.batch_p99, 8);
  // No bound: no verdict, or INVALID for the issuer's lag alone when a busy
  // machine (the sanitizer builds in parallel) delayed it.
  if (summary.verdict != Verdict::None) {
    EXPECT_EQ(summary.verdict, Verdict::Invalid);
    ASSERT_FALSE(summary.reasons.empty());
    for (const Reason& reason : summary.reasons) EXPECT_EQ(reason.flaw, Flaw::IssuerLag) << reason.text;
  }
  fixture.expect_first_pass();
}

TEST(LatencyServer, BatchWaitFillsBatches) {
  // 1 ms between arrivals against 10 us of service: without waiting a query
  // is taken at once, alone or nearly; a server that may wait 20 ms for a
  // batch of 4 fills it, and its queries wait for the later arrivals.
  const SteadyModel model(std::chrono::microseconds(10));
  const Predictor* servers[] = {&model};
  Summary summaries[2];
  for (int waits = 0; waits < 2; ++waits) {
    Fixture fixture(3);
    ServerConfig config;
    config.max_batch = 4;
    config.batch_wait_ns = waits ? 20 * MS : 0;
    config.queue_limit = 1'000'000;
    ServerRun run = serve(servers, config, 1000.0, 300 * MS, fixture);
    expect_ordered_records(run.records, run.outcome.completed, config.max_batch);
    summaries[waits] = summarise(run.records, run.outcome, server_inputs(std::nullopt, 1000.0, 0));
    fixture.expect_first_pass();
  }
  EXPECT_LT(summaries[0].queue_wait.p50, MS / 5);
  EXPECT_GT(summaries[1].queue_wait.p50, MS / 2);
  EXPECT_GT(summaries[1].batch_mean, 3.0);
  EXPECT_GT(summaries[1].batch_mean, summaries[0].batch_mean);
}

TEST(LatencyServer, OverloadEndsOnItsOwnAsInvalid) {
  // 1 ms a call, one window a call: 1,000 q/s of capacity against 1,000,000
  // offered. The issuing stops once 32 queries wait, long before the 5 s.
  const SteadyModel model(std::chrono::milliseconds(1));
  const Predictor* servers[] = {&model};
  Fixture fixture(2);
  ServerConfig config;
  config.max_batch = 1;
  config.queue_limit = 32;
  Records records;
  allocate(records, schedule_capacity(1e6, 5000 * MS, 200'000), fixture);
  const std::uint64_t arrivals = make_schedule(records.scheduled, 1e6, 5000 * MS, 3);
  const std::atomic<bool> stop{false};
  const RunOutcome outcome = run_server(servers, config, arrivals, records, fixture.workload, stop, {});
  EXPECT_TRUE(outcome.overloaded);
  EXPECT_LT(outcome.issue_end_ns, 1000 * MS);
  EXPECT_LT(outcome.completed, 200u);
  EXPECT_LT(outcome.elapsed_ns, 1000 * MS);
  // INVALID with or without a bound: the run measured a queue, not the servers.
  for (const std::optional<double> bound : {std::optional<double>(1000.0), std::optional<double>()}) {
    const Summary summary = summarise(records, outcome, server_inputs(bound, 1e6, config.queue_limit));
    EXPECT_EQ(summary.verdict, Verdict::Invalid);
    ASSERT_FALSE(summary.reasons.empty());
    EXPECT_EQ(summary.reasons[0].text,
              "the queue grew beyond 32 queries: the offered rate is beyond what the servers take");
  }
}

TEST(LatencyServer, StopEndsTheIssuingAndMarksThePartialRun) {
  const SteadyModel model(std::chrono::microseconds(5));
  const Predictor* servers[] = {&model};
  Fixture fixture(2);
  ServerConfig config;
  config.queue_limit = 1'000'000;
  Records records;
  allocate(records, schedule_capacity(1000.0, 60'000 * MS, UINT64_MAX), fixture);
  const std::uint64_t arrivals = make_schedule(records.scheduled, 1000.0, 60'000 * MS, 3);
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.store(true);
  });
  const RunOutcome outcome = run_server(servers, config, arrivals, records, fixture.workload, stop, {});
  stopper.join();
  EXPECT_TRUE(outcome.interrupted);
  EXPECT_GT(outcome.completed, 50u);
  EXPECT_LT(outcome.completed, arrivals);
  EXPECT_LT(outcome.issue_end_ns, 10'000 * MS);
  EXPECT_TRUE(summarise(records, outcome, server_inputs(std::nullopt, 1000.0, 0)).partial());
}

TEST(LatencySingleStream, QueriesBackToBackTimedFromTheirIssue) {
  const SteadyModel model(std::chrono::microseconds(50));
  Fixture fixture(4);
  Records records;
  allocate(records, 40, fixture);
  std::atomic<bool> stop{false};
  const RunOutcome outcome = run_closed_loop(model, {60'000 * MS, 0, {}}, records, fixture.workload, stop, {});
  ASSERT_EQ(outcome.completed, 40u);
  EXPECT_TRUE(outcome.records_full);
  for (std::uint64_t i = 0; i < 40; ++i) {
    EXPECT_GE(records.done[i] - records.scheduled[i], 50'000) << i;
    EXPECT_EQ(records.batch[i], 1u);
    // The next query is issued once the previous one is done.
    if (i > 0) {
      EXPECT_GE(records.scheduled[i], records.done[i - 1]) << i;
    }
  }
  fixture.expect_first_pass();
}

TEST(LatencyClosedLoop, EndsAtTheFloorsOnlyOnceBothAreMet) {
  const SteadyModel model(std::chrono::microseconds(10));
  Fixture fixture(3);
  Records records;
  allocate(records, 100'000, fixture);
  const std::atomic<bool> stop{false};
  // No time asked for, 25 queries asked for: exactly 25, records to spare.
  const RunOutcome counted = run_closed_loop(model, {0, 25, {}}, records, fixture.workload, stop, {});
  EXPECT_EQ(counted.completed, 25u);
  EXPECT_FALSE(counted.records_full);
  // 20 ms asked for: the count is met long before, the run goes on to 20 ms.
  const RunOutcome timed = run_closed_loop(model, {20 * MS, 5, {}}, records, fixture.workload, stop, {});
  EXPECT_FALSE(timed.records_full);
  EXPECT_GT(timed.completed, 5u);
  EXPECT_GE(timed.elapsed_ns, 20 * MS);
}

TEST(LatencyMultiStream, AStalledQueryDelaysOnlyItselfAndCountsWhole) {
  // Queries of 4 windows drawn at random over 5 (so each is gathered), one
  // model call each; the call taken at 50 ms stalls for 40 ms. In a closed
  // loop the next query is issued only once that one is done, so exactly one
  // query shows the stall, and its latency spans the whole query.
  constexpr std::int64_t STALL_AT = 50 * MS;
  constexpr std::int64_t STALL = 40 * MS;
  std::atomic<bool> stalled{false};
  const BatchHook stall = [&](std::int64_t now) {
    if (now >= STALL_AT && !stalled.exchange(true)) std::this_thread::sleep_for(std::chrono::nanoseconds(STALL));
  };
  const SteadyModel model(std::chrono::microseconds(100));
  Fixture fixture(5);
  Records records;
  records.allocate(2000, 4);
  make_sample_order(records.samples, 5, Order::Random, 9);
  const std::atomic<bool> stop{false};
  const RunOutcome outcome = run_closed_loop(model, {150 * MS, 0, {}}, records, fixture.workload, stop, {}, stall);
  ASSERT_TRUE(stalled.load());
  ASSERT_GT(outcome.completed, 100u);
  ASSERT_LT(outcome.completed, 2000u);
  std::uint64_t slow = 0;
  for (std::uint64_t i = 0; i < outcome.completed; ++i) {
    EXPECT_EQ(records.batch[i], 4u);
    EXPECT_GE(records.done[i] - records.scheduled[i], 100'000) << i;  // at least the one call
    if (i > 0) {
      EXPECT_GE(records.scheduled[i], records.done[i - 1]) << i;
    }
    if (records.done[i] - records.scheduled[i] >= STALL) ++slow;
  }
  EXPECT_EQ(slow, 1u);
  fixture.expect_first_pass();
}

}  // namespace
}  // namespace zarn::latency
