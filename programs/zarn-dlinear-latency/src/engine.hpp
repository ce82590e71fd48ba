#pragma once
// The scenarios' timed loops. A run allocates nothing once its clock has
// started: records, schedule, sample order, batch buffers and threads are all
// made first.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/src/lib/model_spec.hpp"
#include "histogram.hpp"
#include "records.hpp"

namespace zarn::latency {

struct Workload {
  std::span<const float> windows;  // window_count * input_len floats
  std::uint64_t window_count = 0;
  std::uint64_t input_len = 0;
  std::uint64_t output_len = 0;
  // The forecast of each window's first use, window_count * output_len
  // floats, or empty when not wanted.
  std::span<float> first_pass;
};

struct ServerConfig {
  std::uint64_t max_batch = 64;
  std::int64_t batch_wait_ns = 0;
  // Released but not yet taken queries beyond this end the issuing: the
  // offered rate is beyond what the servers take.
  std::uint64_t queue_limit = 0;
  // Where the issuer and each server run; none: wherever the scheduler puts
  // them.
  std::optional<int> issuer_cpu;
  std::vector<std::optional<int>> server_cpus;
};

// A seam for tests: called by a server (or the closed loop) with the time
// from the run's start right after it has taken a batch and before it
// predicts it.
using BatchHook = std::function<void(std::int64_t now_ns)>;

// What the calling thread sees about once a second while a run goes on.
struct LiveView {
  std::int64_t elapsed_ns;
  std::uint64_t completed;
  std::array<std::uint64_t, BUCKETS> counts;  // every completion so far
};
using Monitor = std::function<void(const LiveView&)>;

struct RunOutcome {
  std::uint64_t completed = 0;    // records [0, completed) are filled
  std::int64_t elapsed_ns = 0;    // run start to the last completion
  std::int64_t issue_end_ns = 0;  // run start to the end of issuing
  bool overloaded = false;
  bool interrupted = false;
  bool records_full = false;  // a closed loop stopped for want of records
  // Threads that could not start: the run never began.
  std::optional<std::string> start_failure;
};

// Poisson arrivals from `records.scheduled[0, arrivals)`; one server per
// predictor. `stop` set from elsewhere ends the issuing early.
RunOutcome run_server(std::span<const Predictor* const> servers, const ServerConfig& config, std::uint64_t arrivals,
                      Records& records, const Workload& workload, const std::atomic<bool>& stop, const Monitor& monitor,
                      const BatchHook& hook = {});

// When a closed loop ends: once `duration_ns` has passed and at least
// `min_queries` are done, or the records are full.
struct ClosedLoop {
  std::int64_t duration_ns = 0;
  std::uint64_t min_queries = 0;
  std::optional<int> cpu;  // where the loop runs; none: wherever the scheduler puts it
};

// Queries of `records.per_query` windows back to back, each issued when the
// previous one is done: single-stream (one window) and multi-stream.
RunOutcome run_closed_loop(const Predictor& predictor, const ClosedLoop& loop, Records& records,
                           const Workload& workload, const std::atomic<bool>& stop, const Monitor& monitor,
                           const BatchHook& hook = {});

}  // namespace zarn::latency
