// Both number grammars (command-line counts, descriptor numbers) against their
// models, on the same arbitrary bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/src/lib/decimal.hpp"
#include "grammar_oracles.hpp"
#include "mismatch.hpp"

namespace {

// A template because the two grammars give different number types. Spelling out the empty case
// keeps a rejection distinct from a parsed 0 in the report.
template <class Number>
std::string shown(const std::optional<Number>& value) {
  return value ? std::to_string(*value) : std::string("rejected");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto count = zarn::parse_unsigned_decimal(text);
  const auto count_model = zarn::fuzz::model_unsigned(text);
  // Comparing the optionals catches both kinds of difference: one side accepts what the other
  // rejects, or both accept with different numbers. Two rejections are equal, so malformed input
  // is a useful case too.
  if (count != count_model) {
    zarn::fuzz::report_mismatch(text, "unsigned " + shown(count), "unsigned " + shown(count_model));
  }
  const auto descriptor = zarn::parse_signed_decimal(text);
  const auto descriptor_model = zarn::fuzz::model_signed(text);
  if (descriptor != descriptor_model) {
    zarn::fuzz::report_mismatch(text, "signed " + shown(descriptor), "signed " + shown(descriptor_model));
  }
  return 0;
}
