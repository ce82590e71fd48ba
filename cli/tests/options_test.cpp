// The command-line grammar and the usage text.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "cli/src/lib/options.hpp"
#include "cli/src/lib/usage.hpp"
#include "expected_text.hpp"

namespace zarn {
namespace {

using Args = std::vector<std::string_view>;

// Puts the program path at index 0, so the first entry of `tail` is argument 1 in the expected
// NonUtf8Argument values.
ParseOutcome parse(Args tail, std::string_view program = "/usr/bin/zarn-dlinear") {
  Args all{program};
  all.insert(all.end(), tail.begin(), tail.end());
  return parse_arguments(all);
}

// The defaults repeat what the parser must supply when an option is absent: one thread, no output
// file, one repeat.
Options options(std::string data, std::string windows, std::uint64_t threads = 1,
                std::optional<std::string> out = std::nullopt, std::uint64_t repeats = 1) {
  return Options{std::move(data), std::move(windows), threads, std::move(out), repeats};
}

// The brackets make empty arguments and stray spaces visible in a failure message, as in "[--data
// ] []".
std::string show(const Args& args) {
  std::string text;
  for (auto a : args) text += "[" + std::string(a) + "] ";
  return text;
}

TEST(ParseArguments, AcceptedArgumentLists) {
  // The parser checks form, not meaning: any dataset name passes, even an empty one. An empty
  // --out value is still a value and differs from leaving the option out. "+8" and "08" both give
  // 8.
  const struct {
    Args args;
    Options expected;
  } cases[] = {
      {{"--data", "ETTh1", "--windows", "w.bin"}, options("ETTh1", "w.bin")},
      {{"--windows", "w.bin", "--data", "ETTh1", "--threads", "4", "--out", "o.bin", "--repeats", "10"},
       options("ETTh1", "w.bin", 4, "o.bin", 10)},
      // Last one wins, so a zero can be mended by a later occurrence.
      {{"--data", "a", "--data", "ETTm2", "--windows", "x", "--windows", "w", "--threads", "0", "--threads", "4",
        "--out", "1", "--out", "2"},
       options("ETTm2", "w", 4, "2")},
      {{"--data", "ETTh1", "--windows", "w", "--threads", "+8", "--repeats", "08"},
       options("ETTh1", "w", 8, std::nullopt, 8)},
      {{"--data", "ETTh1", "--windows", "w", "--threads", "18446744073709551615"}, options("ETTh1", "w", UINT64_MAX)},
      // A value is whatever follows the option token, option names included.
      {{"--data", "--windows", "--windows", "w.bin"}, options("--windows", "w.bin")},
      {{"--data", "", "--windows", "--out"}, options("", "--out")},
      {{"--data", "etth1", "--windows", "w", "--out", ""}, options("etth1", "w", 1, "")},
      {{"--data", "\xC3\x89TTh1", "--windows", "d\xC3\xA9j\xC3\xA0.bin"},
       options("\xC3\x89TTh1", "d\xC3\xA9j\xC3\xA0.bin")},
  };
  for (const auto& c : cases) {
    const ParseOutcome outcome = parse(c.args);
    // Must stop the test here, because std::get throws when the outcome holds another alternative.
    ASSERT_TRUE(std::holds_alternative<Options>(outcome)) << show(c.args);
    EXPECT_EQ(std::get<Options>(outcome), c.expected) << show(c.args);
  }
}

TEST(ParseArguments, MisusedArgumentLists) {
  // A count that overflows is refused, not wrapped: 18446744073709551616 would become 0 in 64
  // bits. Leading spaces, signs other than plus, and hexadecimal are refused too. "--" has no
  // special meaning, and a trailing option without a value is misuse even when the required ones
  // were given.
  const Args cases[] = {
      {},
      {"--data", "ETTh1"},
      {"--windows", "w"},
      {"--data", "ETTh1", "--windows"},
      {"--data", "ETTh1", "--windows", "w", "--threads", "0"},
      {"--data", "ETTh1", "--windows", "w", "--threads", "4", "--threads", "0"},
      {"--data", "ETTh1", "--windows", "w", "--repeats", "0"},
      {"--data", "ETTh1", "--windows", "w", "--threads", "-1"},
      {"--data", "ETTh1", "--windows", "w", "--threads", ""},
      {"--data", "ETTh1", "--windows", "w", "--threads", "1.5"},
      {"--data", "ETTh1", "--windows", "w", "--threads", "0x10"},
      {"--data", "ETTh1", "--windows", "w", "--threads", "18446744073709551616"},
      {"--data", "ETTh1", "--windows", "w", "--repeats", " 3"},
      {"--data=ETTh1", "--windows", "w"},
      {"--DATA", "ETTh1", "--windows", "w"},
      {"-d", "ETTh1", "--windows", "w"},
      {"--help"},
      {"-h"},
      {"--", "--data", "ETTh1", "--windows", "w"},
      {"--data", "ETTh1", "--windows", "w", "extra"},
      {"positional", "--data", "ETTh1", "--windows", "w"},
      {"--data", "ETTh1", "--windows", "w", "--data"},
      {"--datas", "ETTh1", "--windows", "w"},
      {"--data ", "ETTh1", "--windows", "w"},
  };
  for (const auto& args : cases) {
    EXPECT_TRUE(std::holds_alternative<Misuse>(parse(args))) << show(args);
  }
}

TEST(ParseArguments, Utf8IsCheckedOnlyWhereTheParserReaches) {
  // Arguments are examined from left to right, and the first problem decides the outcome. The
  // program path comes first, so it is reported even with an empty list, which would be misuse by
  // itself. \xC0\xAF is an overlong form of "/". "--threads x" stops the parser at once, while
  // "--threads 0" lets it go on.
  const struct {
    std::string_view program;
    Args args;
    ParseOutcome expected;
  } cases[] = {
      {"\xFF", {"--data", "ETTh1", "--windows", "w"}, NonUtf8Argument{0}},
      {"\xFF", {}, NonUtf8Argument{0}},
      {"p", {"\xFF", "x"}, NonUtf8Argument{1}},
      {"p", {"--data", "\xC0\xAF", "--windows", "w"}, NonUtf8Argument{2}},
      {"p", {"--data", "ETTh1", "--windows", "w", "--out", "\xED\xA0\x80"}, NonUtf8Argument{6}},
      // A zero count is refused only at the end, so the bad entry after it is reached.
      {"p", {"--data", "ETTh1", "--windows", "w", "--threads", "0", "\xFF"}, NonUtf8Argument{7}},
      // Parsing stops at the misuse; the entry after it is never examined.
      {"p", {"--bogus", "\xFF"}, Misuse{}},
      {"p", {"--data", "ETTh1", "--threads", "x", "\xFF"}, Misuse{}},
      {"p", {"--data", "ETTh1", "--windows", "w", "stray", "\xFF"}, Misuse{}},
  };
  for (const auto& c : cases) {
    // Compares the kind of outcome together with the argument index it carries.
    EXPECT_EQ(parse(c.args, c.program), c.expected) << show(c.args);
  }
}

// Index 0 gets its own wording, since the program path is not an argument the user typed after the
// command.
TEST(ParseArguments, NonUtf8MessageNamesTheArgument) {
  EXPECT_EQ(non_utf8_message(NonUtf8Argument{0}), "the program path is not valid UTF-8");
  EXPECT_EQ(non_utf8_message(NonUtf8Argument{3}), "argument 3 is not valid UTF-8");
}

constexpr std::array<std::string_view, 4> DLINEAR_DATASETS{"ETTh1", "ETTh2", "ETTm1", "ETTm2"};

TEST(UsageText, IsExactForTheDLinearDescriptor) {
  // 2352 is 336 x 7 and 672 is 96 x 7, the shapes named in the usage text. The null third member
  // shows that building the text does not depend on it.
  const ModelSpec spec{"zarn-dlinear", DLINEAR_DATASETS, nullptr, 2352, 672};
  EXPECT_EQ(usage_text(spec), ::zarn::testing::DLINEAR_USAGE);
}

TEST(UsageText, TakesNameAndDatasetsFromTheDescriptorButNotTheSizes) {
  constexpr std::array<std::string_view, 1> one{"only"};
  // Sizes 5 and 3 match no shape in the text, yet the expected output still says 336 x 7 and 96 x
  // 7, so that second line is fixed. A single dataset is listed without a separator.
  const ModelSpec spec{"m", one, nullptr, 5, 3};
  EXPECT_EQ(usage_text(spec),
            "usage: m --data {only} --windows FILE [--threads T] [--out FILE] [--repeats R]\n"
            "FILE: raw little-endian f32, n x 336 x 7; output: raw little-endian f32, n x 96 x 7\n");
}

}  // namespace
}  // namespace zarn
