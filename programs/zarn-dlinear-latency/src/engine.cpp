#include "engine.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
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
// How long a server polls an empty queue before it sleeps on the release
// signal: waking a sleeping thread costs tens of microseconds, on a virtual
// machine up to milliseconds, and the issuer pays for the wake-up call.
constexpr std::int64_t SPIN_BEFORE_SLEEP_NS = 20'000'000;

// Keeps the calling thread on `cpu`. Left to the scheduler, a woken server
// may be placed on the issuer's processor and delay it by a time slice.
void pin_to(int cpu) { pool::pin_calling_thread(static_cast<std::size_t>(cpu)); }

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
        workload_(workload),
        records_(records),
        shared_(shared),
        live_(live),
        hook_(hook),
        input_(config.max_batch * workload.input_len),
        output_(config.max_batch * workload.output_len) {}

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
    const std::uint64_t n = workload_.window_count;
    const std::uint64_t in = workload_.input_len;
    const std::uint64_t out = workload_.output_len;
    const std::uint64_t window = first % n;
    std::span<const float> x;
    if (window + count <= n) {
      x = workload_.windows.subspan(window * in, count * in);
    } else {
      for (std::uint64_t k = 0; k < count; ++k) {
        std::memcpy(&input_[k * in], &workload_.windows[((first + k) % n) * in], in * sizeof(float));
      }
      x = std::span<const float>(input_.data(), count * in);
    }
    const std::span<float> y(output_.data(), count * out);
    const std::int64_t began = since(start);
    predictor_.predict(x, y);
    const std::int64_t ended = since(start);
    for (std::uint64_t k = 0; k < count; ++k) {
      const std::uint64_t query = first + k;
      records_.started[query] = began;
      records_.done[query] = ended;
      records_.batch[query] = static_cast<std::uint32_t>(count);
      live_.histogram.add(ended - records_.scheduled[query]);
      if (query < n && !workload_.first_pass.empty()) {
        std::memcpy(&workload_.first_pass[query * out], &output_[k * out], out * sizeof(float));
      }
    }
    live_.completed.fetch_add(count, std::memory_order_release);
  }

  const Predictor& predictor_;
  const ServerConfig& config_;
  const Workload& workload_;
  Records& records_;
  Shared& shared_;
  WorkerLive& live_;
  const BatchHook& hook_;
  std::vector<float> input_;
  std::vector<float> output_;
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
        std::this_thread::sleep_for(std::chrono::nanoseconds(due - now - SLEEP_MARGIN_NS));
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
  // The issuer on the first usable processor, the servers round the others.
  const std::vector<int> cpus = config.cpus.empty() ? usable_cpus() : config.cpus;
  const bool pin = cpus.size() >= 2;
  for (std::size_t i = 0; i < workers.size(); ++i) {
    const int cpu = pin ? cpus[1 + i % (cpus.size() - 1)] : -1;
    threads.emplace_back([&, cpu, server = workers[i].get()] {
      if (cpu >= 0) pin_to(cpu);
      go.wait(false, std::memory_order_acquire);
      server->serve(start);
      shared.servers_left.fetch_sub(1, std::memory_order_release);
    });
  }
  // The clock starts once every thread exists; the issuer starts with it.
  start = Clock::now();
  go.store(true, std::memory_order_release);
  go.notify_all();
  threads.emplace_back([&, cpu = pin ? cpus[0] : -1] {
    if (cpu >= 0) pin_to(cpu);
    issue(start, arrivals, records, shared, config, stop, outcome);
  });
  watch(start, live, monitor, [&] { return shared.servers_left.load(std::memory_order_acquire) == 0; });
  for (auto& thread : threads) thread.join();
  outcome.completed = shared.released.load();
  for (std::uint64_t i = 0; i < outcome.completed; ++i)
    outcome.elapsed_ns = std::max(outcome.elapsed_ns, records.done[i]);
  return outcome;
}

RunOutcome run_single_stream(const Predictor& predictor, std::int64_t duration_ns, Records& records,
                             const Workload& workload, const std::atomic<bool>& stop, const Monitor& monitor) {
  std::vector<std::unique_ptr<WorkerLive>> live;
  live.push_back(std::make_unique<WorkerLive>());
  std::vector<float> output(workload.output_len);
  RunOutcome outcome;
  std::atomic<bool> finished{false};
  const Clock::time_point start = Clock::now();
  std::thread runner([&] {
    const std::uint64_t n = workload.window_count;
    const std::uint64_t in = workload.input_len;
    const std::uint64_t out = workload.output_len;
    std::uint64_t query = 0;
    for (; query < records.capacity(); ++query) {
      if (stop.load(std::memory_order_relaxed)) {
        outcome.interrupted = true;
        break;
      }
      const std::int64_t issued = since(start);
      if (issued >= duration_ns) break;
      const bool keep = query < n && !workload.first_pass.empty();
      const std::span<float> y = keep ? workload.first_pass.subspan(query * out, out) : std::span<float>(output);
      predictor.predict(workload.windows.subspan((query % n) * in, in), y);
      const std::int64_t ended = since(start);
      records.scheduled[query] = issued;
      records.released[query] = issued;
      records.started[query] = issued;
      records.done[query] = ended;
      records.batch[query] = 1;
      live[0]->histogram.add(ended - issued);
      live[0]->completed.fetch_add(1, std::memory_order_release);
    }
    outcome.completed = query;
    outcome.elapsed_ns = query > 0 ? records.done[query - 1] : since(start);
    outcome.issue_end_ns = outcome.elapsed_ns;
    finished.store(true, std::memory_order_release);
  });
  watch(start, live, monitor, [&] { return finished.load(std::memory_order_acquire); });
  runner.join();
  return outcome;
}

}  // namespace zarn::latency
