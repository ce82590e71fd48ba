#pragma once
// The command line: five long options, each followed by exactly one value.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "cli/src/lib/model_spec.hpp"

namespace zarn {

struct Options {
  std::string data;  // the dataset name, or the model file's path
  std::string windows;
  std::uint64_t threads = 1;
  std::optional<std::string> out;
  std::uint64_t repeats = 1;

  friend bool operator==(const Options&, const Options&) = default;
};

// The grammar was violated; the usage text says how to call the program.
struct Misuse {
  friend bool operator==(const Misuse&, const Misuse&) = default;
};

// The entry at `index` of the argument vector (0 = program path) was reached
// by the parser and is not UTF-8 text.
struct NonUtf8Argument {
  std::size_t index;
  friend bool operator==(const NonUtf8Argument&, const NonUtf8Argument&) = default;
};

using ParseOutcome = std::variant<Options, Misuse, NonUtf8Argument>;

// `arguments[0]` is the program path. Entries are examined only as the parser
// reaches them, so nothing after the point where parsing stops is looked at.
// `model_option` is the option whose value goes to Options::data.
ParseOutcome parse_arguments(std::span<const std::string_view> arguments, std::string_view model_option = "--data");

// The message for a NonUtf8Argument, without the "error: " prefix.
std::string non_utf8_message(const NonUtf8Argument& argument);

// Parses the process's own argument vector; a misuse ends the process through
// exit_usage, a non-UTF-8 argument through exit_error.
Options parse_options(const ModelSpec& spec);

// The same over a given argument vector.
Options parse_options(const ModelSpec& spec, std::span<const std::string_view> arguments);

}  // namespace zarn
