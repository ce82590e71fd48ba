/*
 * Starts the threads a model runs on and pins them, reporting problems as text in the result. The
 * CPU list is checked before anything starts. One thread means the caller with its own scratch
 * block; more means a pool whose workers are each given scratch. The caller itself is pinned last,
 * and a failure there discards the pool.
 */
#include "model/model_threads.hpp"

#include <cstring>
#include <vector>

#include "model/cpu_pinning.hpp"
#include "pool/cpu_affinity.hpp"

namespace zarn::dlinear {
namespace {

using pool::WorkerPool;

// strerror_r comes in two flavours; accept whichever the C library declares.
[[maybe_unused]] const char* error_text(int result, const char* buffer) {
  // The POSIX form returns a status and fills the buffer.
  return result == 0 ? buffer : "Unknown error";
}
// The GNU form returns the text itself, which may lie outside the buffer.
[[maybe_unused]] const char* error_text(const char* result, const char*) { return result; }

std::string os_error(int error) {
  char buffer[256] = "";
  const char* description = error_text(strerror_r(error, buffer, sizeof buffer), buffer);
  return description + std::string(" (os error ") + std::to_string(error) + ")";
}

std::string thread_start_failure(std::size_t threads, int error) {
  return "cannot start " + std::to_string(threads) + " worker threads: " + os_error(error);
}

// The thread that builds the model is the one that calls predict.
std::string pin_caller(const std::vector<std::size_t>& cpus, std::string_view list) {
  if (cpus.empty()) return {};
  // The calling thread takes the front of the list.
  const int error = pool::pin_calling_thread(cpus.front());
  if (error == 0) return {};
  const std::string named = list.empty() ? "placing the pool on its CPUs" : "ZARN_CPUS=" + std::string(list);
  return named + ": cannot pin to CPU " + std::to_string(cpus.front()) + ": " + os_error(error);
}

ModelThreads failed(std::string failure) {
  ModelThreads threads;
  threads.failure = std::move(failure);
  return threads;
}

}  // namespace

ModelThreads start_model_threads(std::uint64_t threads, std::size_t scratch_bytes, std::string_view cpu_list,
                                 bool place_by_default) {
  Pinning pinning = pinning_of(cpu_list);
  if (!pinning.refusal.empty()) return failed(pinning.refusal);
  // An explicit list wins over the default placement. For one thread default_cpus returns nothing,
  // so a lone caller is pinned only by an explicit list.
  if (cpu_list.empty() && place_by_default) pinning.cpus = default_cpus(threads);
  if (threads == 1) {
    std::string refusal = pin_caller(pinning.cpus, cpu_list);
    if (!refusal.empty()) return failed(std::move(refusal));
    return ModelThreads{std::nullopt, ScratchBlock::allocate(scratch_bytes), {}};
  }
  const std::size_t count = threads > WorkerPool::MAX_THREADS ? WorkerPool::MAX_THREADS : threads;
  int error = 0;
  ModelThreads started{WorkerPool::start(count, error, scratch_bytes, pinning.cpus), ScratchBlock(), {}};
  if (!started.pool) return failed(thread_start_failure(count, error));
  // On Linux a new thread inherits its creator's affinity, so pinning the caller before the pool
  // starts would begin the workers on that single CPU.
  std::string refusal = pin_caller(pinning.cpus, cpu_list);
  if (!refusal.empty()) return failed(std::move(refusal));
  return started;
}

}  // namespace zarn::dlinear
