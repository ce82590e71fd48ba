#pragma once
// The two scenarios' timed loops. A run allocates nothing once its clock has
// started: records, schedule, batch buffers and threads are all made first.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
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
  // The forecasts of the first pass, window_count * output_len floats, or
  // empty when not wanted.
  std::span<float> first_pass;
};

struct ServerConfig {
  std::uint64_t max_batch = 64;
  std::int64_t batch_wait_ns = 0;
  // Released but not yet taken queries beyond this end the issuing: the
  // offered rate is beyond what the servers take.
  std::uint64_t queue_limit = 0;
  // The processors to place the issuer (the first) and the servers (the
  // others in turn) on; empty: those the calling thread may use now.
  std::vector<int> cpus;
};

// A seam for tests: called by a server with the time (from the run's start)
// right after it has taken a batch and before it predicts it.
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
};

// Poisson arrivals from `records.scheduled[0, arrivals)`; one server per
// predictor. `stop` set from elsewhere ends the issuing early.
RunOutcome run_server(std::span<const Predictor* const> servers, const ServerConfig& config, std::uint64_t arrivals,
                      Records& records, const Workload& workload, const std::atomic<bool>& stop, const Monitor& monitor,
                      const BatchHook& hook = {});

// Queries back to back until `duration_ns` has passed or the records are
// full.
RunOutcome run_single_stream(const Predictor& predictor, std::int64_t duration_ns, Records& records,
                             const Workload& workload, const std::atomic<bool>& stop, const Monitor& monitor);

}  // namespace zarn::latency
