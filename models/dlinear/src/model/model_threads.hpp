#pragma once
// The threads a built model runs on, as every factory starts them: the
// caller alone (pinned to the first CPU of the list) or a pool of workers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "buffers/kernel_scratch.hpp"
#include "pool/worker_pool.hpp"

namespace zarn::dlinear {

struct ModelThreads {
  std::optional<pool::WorkerPool> pool;  // with 2 threads or more
  ScratchBlock caller_scratch;           // with 1 thread
  std::string failure;                   // why they could not start (then nothing else is set)
};

// threads (at least 1; more than the pool takes are capped), each with
// scratch_bytes of scratch, pinned to the CPUs of cpu_list (the calling
// thread to the first, worker i to the (i + 2)th, cycling; empty: not pinned,
// unless place_by_default asks for the default placement, default_cpus).
ModelThreads start_model_threads(std::uint64_t threads, std::size_t scratch_bytes, std::string_view cpu_list,
                                 bool place_by_default = false);

}  // namespace zarn::dlinear
