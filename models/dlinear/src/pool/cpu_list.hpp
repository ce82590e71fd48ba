#pragma once
// CPU lists in taskset's syntax ("0-7,16"): what ZARN_CPUS holds.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pool/cpu_affinity.hpp"

namespace zarn::pool {

struct CpuRange {
  std::size_t first, last;  // first <= last
  bool operator==(const CpuRange&) const = default;
};

// Items separated by single commas, each a CPU number or a range `a-b` with
// a <= b; numbers are plain decimal digits (leading zeros allowed) that fit a
// size_t. nullopt for anything else: an empty list or item, signs, spaces,
// strides, a range that runs backwards.
std::optional<std::vector<CpuRange>> parse_cpu_list(std::string_view text);

// The CPUs of `ranges` in the order listed, repeats kept; or, when one of them
// is not in `mask`, the first such CPU.
struct ListedCpus {
  std::vector<std::size_t> cpus;
  std::optional<std::size_t> outside;
};
ListedCpus cpus_within(const std::vector<CpuRange>& ranges, const CpuSet& mask);

// The CPUs of `set` in the same syntax, consecutive ones as ranges: "0-14".
std::string format_cpu_list(const CpuSet& set);

}  // namespace zarn::pool
