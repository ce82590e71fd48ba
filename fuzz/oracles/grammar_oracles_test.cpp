// The grammar oracles against the documented edge cases, written down here by
// hand: a model that agreed with a wrong harness would hide the fault.

#include <gtest/gtest.h>

#include <variant>

#include "cli/src/lib/utf8.hpp"
#include "grammar_oracles.hpp"

namespace zarn::fuzz {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

TEST(GrammarOracles, Numbers) {
  EXPECT_EQ(model_unsigned("+8"), 8u);
  EXPECT_EQ(model_unsigned("08"), 8u);
  EXPECT_EQ(model_unsigned("+0"), 0u);
  EXPECT_EQ(model_unsigned("18446744073709551615"), UINT64_MAX);
  // This text has 25 digits against the limit's 20, so it passes only because at_most strips the
  // zeros before comparing lengths.
  EXPECT_EQ(model_unsigned("0000018446744073709551615"), UINT64_MAX);
  for (auto bad : {"", "+", "-", "-0", "-1", "1.5", "0x10", " 1", "1 ", "1_0", "++1", "18446744073709551616"}) {
    EXPECT_EQ(model_unsigned(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(model_signed("+5"), 5);
  EXPECT_EQ(model_signed("-0"), 0);
  EXPECT_EQ(model_signed("-2147483648"), INT32_MIN);
  EXPECT_EQ(model_signed("2147483647"), INT32_MAX);
  // The last two rows lie one step outside the range on either side, which checks that the limit
  // depends on the sign.
  for (auto bad : {"", "-", " 5", "5\n", "0x5", "5a", "+-5", "2147483648", "-2147483649"}) {
    EXPECT_EQ(model_signed(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(model_descriptor("\xFF"), std::nullopt);
  EXPECT_EQ(model_descriptor("-1"), -1);
}

TEST(GrammarOracles, Utf8) {
  for (auto good : {""sv, "ETTh1"sv, "\xC3\xA9"sv, "\xED\x9F\xBF"sv, "\xF4\x8F\xBF\xBF"sv, "a\0b"sv}) {
    EXPECT_TRUE(model_is_utf8(good));
  }
  for (auto bad : {"\xFF"sv, "\x80"sv, "\xC0\xAF"sv, "\xE0\x80\xAF"sv, "\xED\xA0\x80"sv, "\xF4\x90\x80\x80"sv,
                   "\xE2\x82"sv, "\xC3\x28"sv}) {
    EXPECT_FALSE(model_is_utf8(bad)) << &bad;
  }
}

TEST(GrammarOracles, CommandLine) {
  // Puts a program path in front, since model_parse treats entry 0 as the path. If the outcome is
  // not a set of options, the failure is recorded and defaults are returned, so std::get does not
  // throw and the remaining checks still run.
  auto options = [](std::vector<std::string> args) {
    args.insert(args.begin(), "p");
    const ModelOutcome outcome = model_parse(args);
    EXPECT_TRUE(std::holds_alternative<ModelOptions>(outcome));
    return std::holds_alternative<ModelOptions>(outcome) ? std::get<ModelOptions>(outcome) : ModelOptions{};
  };
  // Passes the arguments on unchanged, so a case can supply a malformed path or no entry at all.
  auto outcome = [](std::vector<std::string> args) { return model_parse(args); };

  const ModelOptions swapped = options({"--data", "--windows", "--windows", "w.bin"});
  EXPECT_EQ(swapped.data, "--windows");
  EXPECT_EQ(swapped.windows, "w.bin");
  // The later of two values counts, and zero is only refused if it is the final one. The next
  // check turns the order round and expects misuse.
  EXPECT_EQ(options({"--data", "d", "--windows", "w", "--threads", "0", "--threads", "4"}).threads, 4u);
  EXPECT_TRUE(std::holds_alternative<ModelMisuse>(
      outcome({"p", "--data", "d", "--windows", "w", "--threads", "4", "--threads", "0"})));
  EXPECT_TRUE(std::holds_alternative<ModelMisuse>(outcome({})));
  // The unknown name ends the walk before the malformed entry behind it is looked at, hence
  // misuse.
  EXPECT_TRUE(std::holds_alternative<ModelMisuse>(outcome({"p", "--bogus", "\xFF"})));
  EXPECT_TRUE(std::holds_alternative<ModelMisuse>(outcome({"p", "--data", "d", "--windows"})));
  // C3 opens a two-byte sequence, but "(" is 0x28 and no continuation byte. The expected index is
  // 2 because the program path counts as entry 0.
  const ModelOutcome bad_value = outcome({"p", "--data", "\xC3(", "--windows", "w"});
  ASSERT_TRUE(std::holds_alternative<ModelNonUtf8>(bad_value));
  EXPECT_EQ(std::get<ModelNonUtf8>(bad_value).index, 2u);
  const ModelOutcome bad_path = outcome({"\xFF", "--data", "d", "--windows", "w"});
  ASSERT_TRUE(std::holds_alternative<ModelNonUtf8>(bad_path));
  EXPECT_EQ(std::get<ModelNonUtf8>(bad_path).index, 0u);
  // Two NULs in a row enclose an empty entry, which must be kept. The sv suffix is needed for the
  // view to reach past the first NUL.
  EXPECT_EQ(split_at_nul("a\0\0b"sv), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(split_at_nul(""), std::vector<std::string>{});
}

// Coverage feedback cannot steer a fuzzer to one wrong code point, so the
// short sequences, where every UTF-8 rule shows, are compared exhaustively.
TEST(GrammarOracles, HarnessUtf8CheckAgreesOnEverySequenceUpToThreeBytes) {
  std::string bytes;
  std::size_t disagreements = 0;
  auto compare = [&] {
    // The counter rises only when the two checks differ, because && skips its right side
    // otherwise. All differences are counted, but just the first five are printed, so a systematic
    // error does not flood the log.
    if (zarn::is_valid_utf8(bytes) != model_is_utf8(bytes) && ++disagreements <= 5) {
      ADD_FAILURE() << "disagreement on " << ::testing::PrintToString(bytes);
    }
  };
  // The nested loops cover 256 + 65536 + 16777216 sequences. The counters are int because an
  // unsigned char would wrap from 255 to 0 and never end the loop.
  for (int a = 0; a < 256; ++a) {
    bytes.assign(1, static_cast<char>(a));
    compare();
    for (int b = 0; b < 256; ++b) {
      bytes.assign({static_cast<char>(a), static_cast<char>(b)});
      compare();
      for (int c = 0; c < 256; ++c) {
        bytes.assign({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
        compare();
      }
    }
  }
  // Four bytes: every lead with continuation bytes at each class boundary.
  const unsigned char edges[] = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  // This makes 256 * 10 * 10 * 10 = 256000 sequences. The edges include the second bytes where a
  // lead's rule changes: 0x90 is the lowest allowed after F0 and 0x8F the highest after F4.
  for (int a = 0; a < 256; ++a) {
    for (unsigned char b : edges) {
      for (unsigned char c : edges) {
        for (unsigned char d : edges) {
          bytes.assign({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)});
          compare();
        }
      }
    }
  }
  EXPECT_EQ(disagreements, 0u);
}

}  // namespace
}  // namespace zarn::fuzz
