#pragma once
// Where the two rule sets differ in the figures: which sorted value is a
// percentile, which value the estimate names, and how many queries a claim
// needs.

#include <cstdint>
#include <optional>
#include <span>

#include "early_stopping.hpp"
#include "latency_options.hpp"

namespace zarn::latency {

// The 0-based index of percentile `p` among `count` sorted values. Own:
// nearest rank, ceil(p / 100 x count) - 1. LoadGen: floor(p / 100 x count),
// at most count - 1 (p99 of 1,000 is the 991st value, not the 990th).
std::uint64_t percentile_index(Rules rules, double p, std::uint64_t count);

std::int64_t percentile_under(Rules rules, std::span<const std::int64_t> sorted, double p);

// Own: the (h + 1)-th largest value, h the most queries the claim allows
// above it. LoadGen: one rank higher, the h-th largest (the largest when h
// is 0).
std::optional<Estimate> estimate_under(Rules rules, std::span<const std::int64_t> sorted, double p);

// The fewest queries a run needs for an estimate. LoadGen asks one query
// above the value more of single-stream runs: 662 at p99 and 64 at p90,
// against 459 and 44.
std::uint64_t queries_needed(Rules rules, Scenario scenario, double p);

}  // namespace zarn::latency
