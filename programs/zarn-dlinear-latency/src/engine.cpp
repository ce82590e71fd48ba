#include "engine.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <system_error>
#include <thread>

#include "machine.hpp"
#include "pool/cpu_affinity.hpp"

namespace zarn::latency {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

void relax() {
#if defined(__x86_64__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

constexpr auto MONITOR_PERIOD = std::chrono::seconds(1);
constexpr auto MONITOR_POLL = std::chrono::milliseconds(20);
// Gaps longer than this are slept through, less the margin, then spun. A
// sleeping virtual processor may be descheduled by its host and take
// milliseconds to wake, so only gaps far beyond that are slept.
constexpr std::int64_t SLEEP_ABOVE_NS = 50'000'000;
constexpr std::int64_t SLEEP_MARGIN_NS = 20'000'000;
// The longest single sleep, so that a stop is seen within it however long
// the gap.
constexpr std::int64_t SLEEP_SLICE_NS = 20'000'000;
// How long a server polls an empty queue before it sleeps on the release
// signal: waking a sleeping thread costs tens of microseconds, on a virtual
// machine up to milliseconds, and the issuer pays for the wake-up call.
constexpr std::int64_t SPIN_BEFORE_SLEEP_NS = 20'000'000;

// Keeps the calling thread on `cpu`. Left to the scheduler, a woken server
// may be placed on the issuer's processor and delay it by a time slice.
void pin_to(std::optional<int> cpu) {
  if (cpu) pool::pin_calling_thread(static_cast<std::size_t>(*cpu));
}

struct alignas(64) WorkerLive {
  SharedHistogram histogram;
  std::atomic<std::uint64_t> completed{0};
};

// Calls `monitor` about once a second until `finished` holds.
void watch(Clock::time_point start, std::span<const std::unique_ptr<WorkerLive>> live, const Monitor& monitor,
           const std::function<bool()>& finished) {
  auto next = Clock::now() + MONITOR_PERIOD;
  while (!finished()) {
    std::this_thread::sleep_for(MONITOR_POLL);
    if (Clock::now() < next || !monitor) continue;
    next += MONITOR_PERIOD;
    LiveView view{since(start), 0, {}};
    for (const auto& worker : live) {
      view.completed += worker->completed.load(std::memory_order_relaxed);
      for (std::size_t b = 0; b < BUCKETS; ++b)
        view.counts[b] += worker->histogram.counts[b].load(std::memory_order_relaxed);
    }
    monitor(view);
  }
}

// Predicts the windows of a run of samples as one batch, gathering them
// when they are not consecutive in the file, and keeps the forecast of each
// window's first use.
class Batcher {
 public:
  Batcher(const Workload& workload, std::uint64_t most)
      : workload_(workload), input_(most * workload.input_len), output_(most * workload.output_len) {}

  void predict(const Predictor& predictor, std::span<const std::uint32_t> samples) {
    const std::uint64_t in = workload_.input_len;
    const std::uint64_t out = workload_.output_len;
    const std::uint64_t count = samples.size();
    const std::uint64_t first = window_of(samples[0]);
    bool consecutive = first + count <= workload_.window_count;
    for (std::uint64_t k = 1; k < count && consecutive; ++k) consecutive = window_of(samples[k]) == first + k;
    std::span<const float> x;
    if (consecutive) {
      x = workload_.windows.subspan(first * in, count * in);
    } else {
      for (std::uint64_t k = 0; k < count; ++k) {
        std::memcpy(&input_[k * in], &workload_.windows[window_of(samples[k]) * in], in * sizeof(float));
      }
      x = std::span<const float>(input_.data(), count * in);
    }
    predictor.predict(x, std::span<float>(output_.data(), count * out));
    if (workload_.first_pass.empty()) return;
    for (std::uint64_t k = 0; k < count; ++k) {
      if ((samples[k] & FIRST_USE) == 0) continue;
      std::memcpy(&workload_.first_pass[window_of(samples[k]) * out], &output_[k * out], out * sizeof(float));
    }
  }

 private:
  const Workload& workload_;
  std::vector<float> input_;
  std::vector<float> output_;
};

struct Shared {
  alignas(64) std::atomic<std::uint64_t> released{0};
  alignas(64) std::atomic<std::uint64_t> taken{0};
  alignas(64) std::atomic<std::uint32_t> signal{0};
  std::atomic<bool> issuing_done{false};
  std::atomic<std::uint32_t> servers_left{0};
};

class Server {
 public:
  Server(const Predictor& predictor, const ServerConfig& config, const Workload& workload, Records& records,
         Shared& shared, WorkerLive& live, const BatchHook& hook)
      : predictor_(predictor),
        config_(config),
        records_(records),
        shared_(shared),
        live_(live),
        hook_(hook),
        batcher_(workload, config.max_batch) {}

  void serve(Clock::time_point start) {
    for (;;) {
      const std::uint32_t seen = shared_.signal.load(std::memory_order_acquire);
      std::uint64_t first = shared_.taken.load(std::memory_order_acquire);
      std::uint64_t end = shared_.released.load(std::memory_order_acquire);
      if (first >= end) {
        if (shared_.issuing_done.load(std::memory_order_acquire)) {
          if (shared_.taken.load(std::memory_order_acquire) >= shared_.released.load(std::memory_order_acquire)) break;
          continue;
        }
        wait_for_release(start, seen, end);
        continue;
      }
      if (config_.batch_wait_ns > 0 && end - first < config_.max_batch) {
        fill_wait(start, first);
        first = shared_.taken.load(std::memory_order_acquire);
        end = shared_.released.load(std::memory_order_acquire);
        if (first >= end) continue;
      }
      const std::uint64_t count = std::min<std::uint64_t>(config_.max_batch, end - first);
      if (!shared_.taken.compare_exchange_weak(first, first + count, std::memory_order_acq_rel)) continue;
      predict(start, first, count);
    }
  }

 private:
  void wait_for_release(Clock::time_point start, std::uint32_t seen, std::uint64_t end) {
    const std::int64_t until = since(start) + SPIN_BEFORE_SLEEP_NS;
    do {
      for (int spin = 0; spin < 64; ++spin) {
        if (shared_.released.load(std::memory_order_acquire) != end ||
            shared_.issuing_done.load(std::memory_order_acquire)) {
          return;
        }
        relax();
      }
    } while (since(start) < until);
    shared_.signal.wait(seen, std::memory_order_acquire);
  }

  // Waits until a whole batch is queued, the oldest queued query has waited
  // batch_wait_ns, another server took it, or the issuing ended.
  void fill_wait(Clock::time_point start, std::uint64_t first) {
    const std::int64_t deadline = records_.released[first] + config_.batch_wait_ns;
    while (since(start) < deadline && !shared_.issuing_done.load(std::memory_order_acquire) &&
           shared_.taken.load(std::memory_order_acquire) == first &&
           shared_.released.load(std::memory_order_acquire) - first < config_.max_batch) {
      relax();
    }
  }

  void predict(Clock::time_point start, std::uint64_t first, std::uint64_t count) {
    if (hook_) hook_(since(start));
    const std::int64_t began = since(start);
    batcher_.predict(predictor_, std::span<const std::uint32_t>(records_.samples).subspan(first, count));
    const std::int64_t ended = since(start);
    for (std::uint64_t k = 0; k < count; ++k) {
      const std::uint64_t query = first + k;
      records_.started[query] = began;
      records_.done[query] = ended;
      records_.batch[query] = static_cast<std::uint32_t>(count);
      live_.histogram.add(ended - records_.scheduled[query]);
    }
    live_.completed.fetch_add(count, std::memory_order_release);
  }

  const Predictor& predictor_;
  const ServerConfig& config_;
  Records& records_;
  Shared& shared_;
  WorkerLive& live_;
  const BatchHook& hook_;
  Batcher batcher_;
};

void announce(Shared& shared) {
  shared.signal.fetch_add(1, std::memory_order_release);
  shared.signal.notify_all();
}

// Releases every query whose time has come, never waiting on a completion.
void issue(Clock::time_point start, std::uint64_t arrivals, Records& records, Shared& shared,
           const ServerConfig& config, const std::atomic<bool>& stop, RunOutcome& outcome) {
  std::uint64_t next = 0;
  while (next < arrivals) {
    if (stop.load(std::memory_order_relaxed)) {
      outcome.interrupted = true;
      break;
    }
    const std::int64_t now = since(start);
    const std::int64_t due = records.scheduled[next];
    if (due > now) {
      if (due - now > SLEEP_ABOVE_NS) {
        std::this_thread::sleep_for(std::chrono::nanoseconds(std::min(due - now - SLEEP_MARGIN_NS, SLEEP_SLICE_NS)));
      } else {
        relax();
      }
      continue;
    }
    // Never more than one query beyond the queue's bound, however late the
    // issuer is.
    const std::uint64_t most = shared.taken.load(std::memory_order_relaxed) + config.queue_limit + 1;
    std::uint64_t end = next;
    while (end < arrivals && end < most && records.scheduled[end] <= now) records.released[end++] = now;
    shared.released.store(end, std::memory_order_release);
    announce(shared);
    next = end;
    if (end - shared.taken.load(std::memory_order_relaxed) > config.queue_limit) {
      outcome.overloaded = true;
      break;
    }
  }
  outcome.issue_end_ns = since(start);
  shared.issuing_done.store(true, std::memory_order_release);
  announce(shared);
}

std::string start_failure_text(std::size_t started, std::size_t wanted, const std::system_error& error) {
  return "cannot start " + std::to_string(wanted) + " server threads (" + std::to_string(started) +
         " started): " + error.code().message() + " (os error " + std::to_string(error.code().value()) + ")";
}

}  // namespace

RunOutcome run_server(std::span<const Predictor* const> servers, const ServerConfig& config, std::uint64_t arrivals,
                      Records& records, const Workload& workload, const std::atomic<bool>& stop, const Monitor& monitor,
                      const BatchHook& hook) {
  Shared shared;
  std::vector<std::unique_ptr<WorkerLive>> live;
  std::vector<std::unique_ptr<Server>> workers;
  for (const Predictor* predictor : servers) {
    live.push_back(std::make_unique<WorkerLive>());
    workers.push_back(std::make_unique<Server>(*predictor, config, workload, records, shared, *live.back(), hook));
  }
  RunOutcome outcome;
  shared.servers_left.store(static_cast<std::uint32_t>(workers.size()));
  std::atomic<bool> go{false};
  Clock::time_point start;
  std::vector<std::thread> threads;
  threads.reserve(workers.size() + 1);
  auto cpu_of = [&](std::size_t i) { return i < config.server_cpus.size() ? config.server_cpus[i] : std::nullopt; };
  auto release_all = [&] {
    go.store(true, std::memory_order_release);
    go.notify_all();
  };
  try {
    for (std::size_t i = 0; i < workers.size(); ++i) {
      threads.emplace_back([&, cpu = cpu_of(i), server = workers[i].get()] {
        pin_to(cpu);
        go.wait(false, std::memory_order_acquire);
        server->serve(start);
        shared.servers_left.fetch_sub(1, std::memory_order_release);
      });
    }
  } catch (const std::system_error& error) {
    // The servers that did start find nothing released and the issuing
    // done, and return at once.
    outcome.start_failure = start_failure_text(threads.size(), workers.size(), error);
    shared.issuing_done.store(true, std::memory_order_release);
    release_all();
    for (auto& thread : threads) thread.join();
    return outcome;
  }
  // The clock starts once every server exists; the issuer starts with it.
  start = Clock::now();
  release_all();
  auto issuer = [&] {
    pin_to(config.issuer_cpu);
    issue(start, arrivals, records, shared, config, stop, outcome);
  };
  try {
    threads.emplace_back(issuer);
  } catch (const std::system_error&) {
    // No thread left for the issuer: this one issues, unwatched.
    issuer();
  }
  watch(start, live, monitor, [&] { return shared.servers_left.load(std::memory_order_acquire) == 0; });
  for (auto& thread : threads) thread.join();
  outcome.completed = shared.released.load();
  for (std::uint64_t i = 0; i < outcome.completed; ++i)
    outcome.elapsed_ns = std::max(outcome.elapsed_ns, records.done[i]);
  return outcome;
}

RunOutcome run_closed_loop(const Predictor& predictor, const ClosedLoop& loop, Records& records,
                           const Workload& workload, const std::atomic<bool>& stop, const Monitor& monitor,
                           const BatchHook& hook) {
  std::vector<std::unique_ptr<WorkerLive>> live;
  live.push_back(std::make_unique<WorkerLive>());
  Batcher batcher(workload, records.per_query);
  RunOutcome outcome;
  std::atomic<bool> finished{false};
  const Clock::time_point start = Clock::now();
  auto body = [&] {
    pin_to(loop.cpu);
    std::uint64_t query = 0;
    for (;;) {
      if (stop.load(std::memory_order_relaxed)) {
        outcome.interrupted = true;
        break;
      }
      const std::int64_t issued = since(start);
      // Once a query has run, the duration is reached by the last completion,
      // the end of the span the run reports: the time of this test alone
      // would end a run a hair short of the duration it then reports.
      const std::int64_t reached = query > 0 ? records.done[query - 1] : issued;
      if (reached >= loop.duration_ns && query >= loop.min_queries) break;
      if (query >= records.capacity()) {
        outcome.records_full = true;
        break;
      }
      if (hook) hook(issued);
      const std::int64_t began = since(start);
      batcher.predict(predictor, records.samples_of(query));
      const std::int64_t ended = since(start);
      records.scheduled[query] = issued;
      records.released[query] = issued;
      records.started[query] = began;
      records.done[query] = ended;
      records.batch[query] = static_cast<std::uint32_t>(records.per_query);
      live[0]->histogram.add(ended - issued);
      live[0]->completed.fetch_add(1, std::memory_order_release);
      ++query;
    }
    outcome.completed = query;
    outcome.elapsed_ns = query > 0 ? records.done[query - 1] : since(start);
    outcome.issue_end_ns = outcome.elapsed_ns;
    finished.store(true, std::memory_order_release);
  };
  std::thread runner;
  try {
    runner = std::thread(body);
  } catch (const std::system_error& error) {
    outcome.start_failure = start_failure_text(0, 1, error);
    return outcome;
  }
  watch(start, live, monitor, [&] { return finished.load(std::memory_order_acquire); });
  runner.join();
  return outcome;
}

}  // namespace zarn::latency
