/*
 * Turns the argument vector into an Options value in one left-to-right pass. A cursor hands out
 * entries one at a time and checks each as UTF-8 when it is taken, so an early fault hides a later
 * one. parse_arguments only returns the outcome as a variant; the parse_options overloads turn its
 * two failing alternatives into an exit of the process.
 */
#include "cli/src/lib/options.hpp"

#include <cstring>
#include <vector>

#include "cli/src/lib/decimal.hpp"
#include "cli/src/lib/exit.hpp"
#include "cli/src/lib/startup.hpp"
#include "cli/src/lib/utf8.hpp"

namespace zarn {
namespace {

class ArgumentCursor {
 public:
  explicit ArgumentCursor(std::span<const std::string_view> arguments) : arguments_(arguments) {}

  bool at_end() const { return next_ >= arguments_.size(); }

  // The next entry as text, or the NonUtf8Argument that ends parsing.
  std::variant<std::string_view, NonUtf8Argument> take() {
    // Must not be called once at_end() is true, since the index is not checked here. The position
    // moves on even when the entry is refused.
    const std::size_t index = next_++;
    std::string_view entry = arguments_[index];
    if (!is_valid_utf8(entry)) return NonUtf8Argument{index};
    return entry;
  }

 private:
  std::span<const std::string_view> arguments_;
  std::size_t next_ = 0;
};

enum class Option { Data, Windows, Threads, Out, Repeats };

// Matches whole tokens only, so "--out=x" is no option. The model option is compared first and
// would win over a fixed name spelled the same.
std::optional<Option> option_named(std::string_view token, std::string_view model_option) {
  if (token == model_option) return Option::Data;
  if (token == "--windows") return Option::Windows;
  if (token == "--threads") return Option::Threads;
  if (token == "--out") return Option::Out;
  if (token == "--repeats") return Option::Repeats;
  return std::nullopt;
}

}  // namespace

ParseOutcome parse_arguments(std::span<const std::string_view> arguments, std::string_view model_option) {
  ArgumentCursor cursor(arguments);
  // The program path must be text too, although it is never used.
  if (!cursor.at_end()) {
    auto path = cursor.take();
    if (auto* bad = std::get_if<NonUtf8Argument>(&path)) return *bad;
  }

  Options options;
  bool have_data = false;
  bool have_windows = false;
  while (!cursor.at_end()) {
    auto token = cursor.take();
    if (auto* bad = std::get_if<NonUtf8Argument>(&token)) return *bad;
    const auto option = option_named(std::get<std::string_view>(token), model_option);
    if (!option) return Misuse{};
    if (cursor.at_end()) return Misuse{};
    // The value is taken as it stands, even if it looks like an option: "--out --threads" names a
    // file "--threads".
    auto taken = cursor.take();
    if (auto* bad = std::get_if<NonUtf8Argument>(&taken)) return *bad;
    const std::string_view value = std::get<std::string_view>(taken);

    switch (*option) {
      case Option::Data:
        options.data = value;
        // A flag rather than a test for emptiness, so an empty value still counts as given.
        have_data = true;
        break;
      case Option::Windows:
        options.windows = value;
        have_windows = true;
        break;
      case Option::Out:
        options.out = std::string(value);
        break;
      case Option::Threads:
      case Option::Repeats: {
        const auto number = parse_unsigned_decimal(value);
        // Unlike a zero, a value that does not parse ends the parsing at once; a later occurrence
        // cannot mend it.
        if (!number) return Misuse{};
        (*option == Option::Threads ? options.threads : options.repeats) = *number;
        break;
      }
    }
  }
  // Zero counts are refused only here, so a later occurrence can still mend them.
  if (!have_data || !have_windows || options.threads == 0 || options.repeats == 0) {
    return Misuse{};
  }
  return options;
}

std::string non_utf8_message(const NonUtf8Argument& argument) {
  if (argument.index == 0) return "the program path is not valid UTF-8";
  return "argument " + std::to_string(argument.index) + " is not valid UTF-8";
}

Options parse_options(const ModelSpec& spec, std::span<const std::string_view> arguments) {
  ParseOutcome outcome = parse_arguments(arguments, spec.model_option);
  if (auto* bad = std::get_if<NonUtf8Argument>(&outcome)) exit_error(non_utf8_message(*bad));
  if (std::holds_alternative<Misuse>(outcome)) exit_usage(spec);
  return std::get<Options>(std::move(outcome));
}

Options parse_options(const ModelSpec& spec) {
  std::vector<std::string_view> arguments;
  // The views point into the process's own argument vector; Options copies the text it keeps, so
  // it does not depend on them.
  for (const char* entry : process_arguments()) arguments.emplace_back(entry, std::strlen(entry));
  return parse_options(spec, arguments);
}

}  // namespace zarn
