// The command line as seen from outside: statuses, exact standard error bytes,
// an untouched standard output.

#include <gtest/gtest.h>

#include "e2e_support.hpp"

namespace zarn::testing {
namespace {

TEST(HarnessCommandLine, MisuseGivesTheUsageTextAndStatus2) {
  ScratchDir dir;
  // The windows file is a real one, so a case that names it can fail only through its arguments.
  const std::string w = make_windows(dir, 1);
  // Counts are plain decimal from 1 up to the largest 64-bit value; 18446744073709551616 is one
  // above it. With a repeated option the last value counts, so "4" followed by "0" is still
  // misuse.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--help"},
      {"-h"},
      {"--data", "ETTh1"},
      {"--windows", w},
      {"--data", "ETTh1", "--windows"},
      {"--data=ETTh1", "--windows", w},
      {"--data", "ETTh1", "--windows", w, "extra"},
      {"--data", "ETTh1", "--windows", w, "--threads", "0"},
      {"--data", "ETTh1", "--windows", w, "--threads", "4", "--threads", "0"},
      {"--data", "ETTh1", "--windows", w, "--repeats", "0"},
      {"--data", "ETTh1", "--windows", w, "--threads", "-1"},
      {"--data", "ETTh1", "--windows", w, "--threads", "0x10"},
      {"--data", "ETTh1", "--windows", w, "--threads", "1.5"},
      {"--data", "ETTh1", "--windows", w, "--threads", ""},
      {"--data", "ETTh1", "--windows", w, "--threads", "18446744073709551616"},
      // Misuse ends parsing before the non-UTF-8 entry is reached.
      {"--bogus", "\xFF"},
      // The usage check comes before any file is opened.
      {"--data", "ETTh1", "--windows", dir.file("missing"), "--repeats", "0"},
  };
  for (const auto& args : cases) {
    const ChildResult result = run_child(launch_of(program_under_test(), args));
    // Status 2 is kept for misuse; bad encoding, unknown datasets and file errors end with status
    // 1.
    EXPECT_TRUE(result.exited && result.exit_code == 2) << describe(result);
    EXPECT_EQ(result.err, USAGE) << "case " << &args - cases.data();
    EXPECT_EQ(result.out, "");
  }
}

TEST(HarnessCommandLine, UsageNamesTheModelWhateverThePathOfTheProgram) {
  for (const std::string argv0 : {"/some/where/else", "", "renamed-link"}) {
    Launch launch = launch_of(program_under_test(), {});
    // Only the name passed as argv[0] changes, while the same program is started. An empty name
    // must not alter the usage text either.
    launch.argv0 = argv0;
    const ChildResult result = run_child(launch);
    EXPECT_TRUE(result.exited && result.exit_code == 2) << describe(result);
    EXPECT_EQ(result.err, USAGE);
  }
}

TEST(HarnessCommandLine, NonUtf8ArgumentsEndTheRunWithoutUsage) {
  ScratchDir dir;
  const std::string w = make_windows(dir, 1);
  // Arguments are numbered from 1, with the program path outside the count. \xC3 needs a
  // continuation byte and "(" is none; \xED\xA0\x80 would encode the surrogate U+D800; \x80 is a
  // continuation byte with nothing before it.
  const struct {
    std::string argv0;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"zarn-\xFF", {"--data", "ETTh1", "--windows", w}, "error: the program path is not valid UTF-8\n"},
      {"p", {"--data", "\xC3(", "--windows", w}, "error: argument 2 is not valid UTF-8\n"},
      {"p", {"--data", "ETTh1", "--windows", "\xED\xA0\x80"}, "error: argument 4 is not valid UTF-8\n"},
      {"p", {"\x80", "x"}, "error: argument 1 is not valid UTF-8\n"},
  };
  for (const auto& c : cases) {
    Launch launch = launch_of(program_under_test(), c.args);
    launch.argv0 = c.argv0;
    const ChildResult result = run_child(launch);
    // The last case would be misuse with status 2 if the encoding were not checked before the
    // option name.
    EXPECT_TRUE(result.exited && result.exit_code == 1) << describe(result);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
}

TEST(HarnessCommandLine, RefusedDatasetNameIsReportedAfterTheWindowsFile) {
  ScratchDir dir;
  const std::string w = make_windows(dir, 2);
  const std::string expected_tail = " (expected one of ETTh1, ETTh2, ETTm1, ETTm2)\n";
  // The name is printed as typed, without quotes: an empty one leaves two spaces before the
  // bracket, and "ETTh1 " keeps its trailing space. In the fourth case the token after --data is
  // its value, even though it looks like an option.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--data", "bogus", "--windows", w}, "error: unknown dataset bogus" + expected_tail},
      {{"--data", "", "--windows", w}, "error: unknown dataset " + expected_tail},
      {{"--data", "ETTh1 ", "--windows", w}, "error: unknown dataset ETTh1 " + expected_tail},
      {{"--data", "--windows", "--windows", w}, "error: unknown dataset --windows" + expected_tail},
      // The windows file is read first, so its error wins.
      {{"--data", "bogus", "--windows", dir.file("missing")},
       "error: " + dir.file("missing") + ": No such file or directory (os error 2)\n"},
  };
  for (const auto& c : cases) {
    const ChildResult result = run_child(launch_of(program_under_test(), c.args));
    EXPECT_TRUE(result.exited && result.exit_code == 1) << describe(result);
    // Comparing the whole of standard error also shows that no usage text follows these errors.
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
}

TEST(HarnessCommandLine, ReportLineShowsTypedDataAndCanonicalCounts) {
  ScratchDir dir;
  const std::string w = make_windows(dir, 2);
  // The dataset appears as typed, so "etth1" is accepted and stays in lower case, while counts are
  // printed as parsed: "+2" becomes 2 and "03" becomes 3. In the third case the later "002" and
  // "+4" replace the zeros.
  const struct {
    std::vector<std::string> args;
    std::string data;
    std::uint64_t threads, repeats;
  } cases[] = {
      {{"--data", "ETTh1", "--windows", w}, "ETTh1", 1, 1},
      {{"--data", "etth1", "--windows", w, "--threads", "+2", "--repeats", "03"}, "etth1", 2, 3},
      {{"--windows", w, "--repeats", "0", "--data", "ETTm2", "--threads", "0", "--threads", "002",
        "--repeats", "+4"},
       "ETTm2", 2, 4},
  };
  for (const auto& c : cases) {
    const ChildResult result = run_child(launch_of(program_under_test(), c.args));
    EXPECT_TRUE(result.exited && result.exit_code == 0) << describe(result);
    // The literal 2 is the number of windows that make_windows put into the file.
    EXPECT_TRUE(is_report_line(result.err, c.data, 2, c.threads, c.repeats)) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace
}  // namespace zarn::testing
