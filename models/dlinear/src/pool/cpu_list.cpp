#include "pool/cpu_list.hpp"

#include <cstdint>

namespace zarn::pool {
namespace {

// A run of decimal digits at the front of `text`, consumed; nullopt when it
// is empty or does not fit.
std::optional<std::size_t> take_number(std::string_view& text) {
  std::size_t value = 0, digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    const std::size_t digit = static_cast<std::size_t>(text[digits] - '0');
    if (value > (SIZE_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  text.remove_prefix(digits);
  return value;
}

}  // namespace

std::optional<std::vector<CpuRange>> parse_cpu_list(std::string_view text) {
  std::vector<CpuRange> ranges;
  for (;;) {
    const std::optional<std::size_t> first = take_number(text);
    if (!first) return std::nullopt;
    std::size_t last = *first;
    if (text.starts_with('-')) {
      text.remove_prefix(1);
      const std::optional<std::size_t> end = take_number(text);
      if (!end || *end < *first) return std::nullopt;
      last = *end;
    }
    ranges.push_back(CpuRange{*first, last});
    if (text.empty()) return ranges;
    if (!text.starts_with(',')) return std::nullopt;
    text.remove_prefix(1);
  }
}

ListedCpus cpus_within(const std::vector<CpuRange>& ranges, const CpuSet& mask) {
  ListedCpus listed;
  for (const CpuRange& range : ranges) {
    // Stops at the first CPU outside the mask, so a range far beyond the
    // machine costs no more than the mask's size.
    for (std::size_t cpu = range.first;; ++cpu) {
      if (!mask.has(cpu)) return ListedCpus{{}, cpu};
      listed.cpus.push_back(cpu);
      if (cpu == range.last) break;
    }
  }
  return listed;
}

std::string format_cpu_list(const CpuSet& set) {
  std::string list;
  for (std::size_t cpu = 0; cpu < set.capacity(); ++cpu) {
    if (!set.has(cpu)) continue;
    std::size_t last = cpu;
    while (set.has(last + 1)) ++last;
    if (!list.empty()) list += ',';
    list += std::to_string(cpu);
    if (last != cpu) list += '-' + std::to_string(last);
    cpu = last;
  }
  return list;
}

}  // namespace zarn::pool
