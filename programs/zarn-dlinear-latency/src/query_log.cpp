/*
 * Writes a run's records as decimal text, gathered in memory so that the file gets a few large
 * appends after being rewound once.
 */
#include "query_log.hpp"

#include <charconv>
#include <span>
#include <string>

namespace zarn::latency {
namespace {

// Lines are gathered into blocks of about this size before each write.
constexpr std::size_t BLOCK_BYTES = 1 << 20;

template <typename Number>
void put(std::string& out, Number value, char after) {
  // Room for any 64-bit number: the longest takes 20 characters, so to_chars cannot fail.
  char text[24];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  out.append(text, end);
  out += after;
}

}  // namespace

void write_query_log(const ClaimedFile& file, const Records& records, std::uint64_t count) {
  rewind_claimed(file);
  std::string block;
  // The longest line is 106 bytes (two 10-digit and four 20-character numbers, six separators), so
  // a block just under the limit takes one more without reallocating.
  block.reserve(BLOCK_BYTES + 128);
  auto flush = [&] {
    append_claimed(file, std::as_bytes(std::span(block.data(), block.size())));
    block.clear();
  };
  for (std::uint64_t i = 0; i < count; ++i) {
    put(block, window_of(records.samples_of(i)[0]), ' ');
    put(block, records.scheduled[i], ' ');
    put(block, records.released[i], ' ');
    put(block, records.started[i], ' ');
    put(block, records.done[i], ' ');
    put(block, records.batch[i], '\n');
    if (block.size() >= BLOCK_BYTES) flush();
  }
  flush();
}

}  // namespace zarn::latency
