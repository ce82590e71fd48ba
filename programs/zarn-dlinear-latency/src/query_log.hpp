#pragma once
// The per-query log: one line per query, so that a host stall (every query
// released late) can be told from queueing (released on time, started
// late).

#include <cstdint>

#include "cli/src/lib/files.hpp"
#include "records.hpp"

namespace zarn::latency {

// Replaces the file's contents with queries [0, count): per line the first
// window, then the scheduled, released, started and done times in
// nanoseconds from the run's start, then the windows in its batch,
// separated by single spaces.
void write_query_log(const ClaimedFile& file, const Records& records, std::uint64_t count);

}  // namespace zarn::latency
