#pragma once
// Deliberately plain re-statements of the input grammars, written from their
// definitions and not from the harness code: the fuzz targets compare the
// harness's answer with these, so a wrong answer is a finding, not only a crash.
// Slow and obvious on purpose.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zarn::fuzz {

// Well-formed UTF-8: every character in its shortest form, no surrogate code
// point, nothing above U+10FFFF, no sequence cut short.
bool model_is_utf8(std::string_view bytes);

// Optional single "+", then at least one ASCII digit and nothing else; value at
// most 2^64 - 1. Leading zeros allowed.
std::optional<std::uint64_t> model_unsigned(std::string_view text);

// Optional single "+" or "-", then at least one ASCII digit and nothing else;
// value within the 32-bit signed range. "-0" is 0.
std::optional<std::int32_t> model_signed(std::string_view text);

// What the environment grammar gives for one variable value: the number when
// the value is UTF-8 text and a signed number, else nothing.
std::optional<std::int32_t> model_descriptor(std::string_view value);

struct ModelOptions {
  std::string data;
  std::string windows;
  std::uint64_t threads = 1;
  std::optional<std::string> out;
  std::uint64_t repeats = 1;
};
struct ModelMisuse {};
struct ModelNonUtf8 {
  std::size_t index;  // into the whole argument vector, 0 = program path
};
using ModelOutcome = std::variant<ModelOptions, ModelMisuse, ModelNonUtf8>;

// The whole command line, program path first.
ModelOutcome model_parse(const std::vector<std::string>& arguments);

// NUL-separated argument bytes: "a\0b" is {"a", "b"}, "" is no argument at all.
std::vector<std::string> split_at_nul(std::string_view bytes);

}  // namespace zarn::fuzz
