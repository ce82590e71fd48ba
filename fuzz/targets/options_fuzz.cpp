// The command-line parser on argument vectors given as NUL-separated bytes
// (program path first, any bytes, invalid UTF-8 included), against the model.
// parse_arguments is the parser's non-exiting form: parse_options only adds the
// usage or error exit on top of its outcome.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/src/lib/options.hpp"
#include "grammar_oracles.hpp"
#include "mismatch.hpp"

namespace {

std::string shown(const zarn::ParseOutcome& outcome) {
  if (std::holds_alternative<zarn::Misuse>(outcome)) return "misuse";
  if (const auto* bad = std::get_if<zarn::NonUtf8Argument>(&outcome)) {
    return "non-UTF-8 argument " + std::to_string(bad->index);
  }
  const auto& o = std::get<zarn::Options>(outcome);
  return "data=[" + zarn::fuzz::printable(o.data) + "] windows=[" + zarn::fuzz::printable(o.windows) +
         "] threads=" + std::to_string(o.threads) +
         " out=" + (o.out ? "[" + zarn::fuzz::printable(*o.out) + "]" : std::string("absent")) +
         " repeats=" + std::to_string(o.repeats);
}

zarn::ParseOutcome as_outcome(const zarn::fuzz::ModelOutcome& model) {
  if (std::holds_alternative<zarn::fuzz::ModelMisuse>(model)) return zarn::Misuse{};
  if (const auto* bad = std::get_if<zarn::fuzz::ModelNonUtf8>(&model)) {
    return zarn::NonUtf8Argument{bad->index};
  }
  const auto& m = std::get<zarn::fuzz::ModelOptions>(model);
  return zarn::Options{m.data, m.windows, m.threads, m.out, m.repeats};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> entries = zarn::fuzz::split_at_nul(bytes);
  const std::vector<std::string_view> arguments(entries.begin(), entries.end());
  const zarn::ParseOutcome harness = zarn::parse_arguments(arguments);
  const zarn::ParseOutcome model = as_outcome(zarn::fuzz::model_parse(entries));
  if (!(harness == model)) zarn::fuzz::report_mismatch(bytes, shown(harness), shown(model));
  return 0;
}
