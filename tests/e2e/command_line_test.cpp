// The command line as seen from outside: statuses, exact standard error bytes,
// an untouched standard output.

#include <gtest/gtest.h>

#include "e2e_support.hpp"

namespace zarn::testing {
namespace {

TEST(HarnessCommandLine, MisuseGivesTheUsageTextAndStatus2) {
  ScratchDir dir;
  // A usable windows file, so that each case fails for its arguments and not for its input.
  const std::string w = make_windows(dir, 1);
  // An option and its value are separate arguments, so --data=ETTh1 is misuse. A repeated option
  // keeps its last value, which makes 4 followed by 0 a zero. The longest number is 2^64, one more
  // than an unsigned 64-bit integer holds.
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
    EXPECT_TRUE(result.exited && result.exit_code == 2) << describe(result);
    // The loop binds by reference, so the distance from the first element is the index of the
    // failing case.
    EXPECT_EQ(result.err, DLINEAR_USAGE) << "case " << &args - cases.data();
    EXPECT_EQ(result.out, "");
  }
}

TEST(HarnessCommandLine, UsageNamesTheModelWhateverThePathOfTheProgram) {
  // The same program is started each time and only argv[0] changes, so a usage text built from
  // that path would fail here.
  for (const std::string argv0 : {"/some/where/else", "", "renamed-link"}) {
    Launch launch = launch_of(program_under_test(), {});
    launch.argv0 = argv0;
    const ChildResult result = run_child(launch);
    EXPECT_TRUE(result.exited && result.exit_code == 2) << describe(result);
    EXPECT_EQ(result.err, DLINEAR_USAGE);
  }
}

TEST(HarnessCommandLine, NonUtf8ArgumentsEndTheRunWithoutUsage) {
  ScratchDir dir;
  const std::string w = make_windows(dir, 1);
  // Arguments are numbered from 1, not counting the program path. \xC3 opens a two-byte sequence
  // that "(" cannot continue, and \xED\xA0\x80 would encode the surrogate U+D800, which UTF-8
  // forbids.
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
    // Status 1 sets this apart from misuse, which gives 2. In the last case the bad byte comes
    // first and is reported before the argument can be rejected as an unknown one.
    EXPECT_TRUE(result.exited && result.exit_code == 1) << describe(result);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
}

TEST(HarnessCommandLine, RefusedDatasetNameIsReportedAfterTheWindowsFile) {
  ScratchDir dir;
  const std::string w = make_windows(dir, 2);
  const std::string expected_tail = " (expected one of ETTh1, ETTh2, ETTm1, ETTm2)\n";
  // The name is used exactly as given: an empty one leaves two spaces in the message, a trailing
  // space is not trimmed, and --windows straight after --data is taken as its value.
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
    // The command line itself is well formed here, so the status is 1 and no usage text appears.
    EXPECT_TRUE(result.exited && result.exit_code == 1) << describe(result);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
}

TEST(HarnessCommandLine, ControlBytesInErrorLinesAreEscaped) {
  // Every error line stays one line and sends no terminal escape, whatever
  // the paths and names hold; everything but ASCII control bytes as typed.
  ScratchDir dir;
  const std::string w = make_windows(dir, 1);
  const std::string base = dir.path().string() + "/";
  const std::string missing = ": No such file or directory (os error 2)\n";
  const std::string expected_tail = " (expected one of ETTh1, ETTh2, ETTm1, ETTm2)\n";
  // Has the shape of a report line. After a raw newline it would pass for a real one; with the
  // newline escaped it stays inside the error line.
  const std::string forged = "zarn-dlinear data=ETTh1 windows=9 threads=1 repeats=1 predict_ms=1.000";
  // Some literals are split after a hex escape because C++ lets such an escape swallow all hex
  // digits that follow: \x9B followed by 31 would be read as one number. U+00A0 is the first
  // character past the C1 range, so it prints as typed beside the escaped U+009F.
  const struct {
    std::vector<std::string> args;
    std::string err;  // after the report line when --out fails
  } cases[] = {
      {{"--data", "ETTh1", "--windows", base + "x\n" + forged}, "error: " + base + "x\\n" + forged + missing},
      {{"--data", "ETTh1", "--windows", base + "\x1b]0;title\a"}, "error: " + base + "\\x1b]0;title\\x07" + missing},
      {{"--data", "ETTh1", "--windows", base + "tab\there\r\x01\x1f\x7f"},
       "error: " + base + "tab\\there\\r\\x01\\x1f\\x7f" + missing},
      {{"--data", "\x1b[31mred", "--windows", w}, "error: unknown dataset \\x1b[31mred" + expected_tail},
      {{"--data", "ETTh1\n", "--windows", w}, "error: unknown dataset ETTh1\\n" + expected_tail},
      {{"--data", "ETTh1", "--windows", w, "--out", base + "gone/\x1b[2J\x1b[Hout"},
       "error: " + base + "gone/\\x1b[2J\\x1b[Hout" + missing},
      // C1 controls (U+0080..U+009F; U+009B is a one-character CSI) byte by byte.
      {{"--data", "ETTh1", "--windows",
        base + "\xC2\x9B"
               "31m\xC2\x80\xC2\x9F|\xC2\xA0"},
       "error: " + base + "\\xc2\\x9b31m\\xc2\\x80\\xc2\\x9f|\xC2\xA0" + missing},
      {{"--data",
        "\xC2\x85"
        "ETTh1",
        "--windows", w},
       "error: unknown dataset \\xc2\\x85ETTh1" + expected_tail},
      // Backslash, space, quotes and UTF-8 beyond ASCII print as typed.
      {{"--data", "ETTh1", "--windows", base + "a\\x41 b\\n \"c\" \xC3\xA9\xE2\x9C\x93"},
       "error: " + base + "a\\x41 b\\n \"c\" \xC3\xA9\xE2\x9C\x93" + missing},
      {{"--data", "ETTh1", "--windows", base + "\xE6\x95\xB0\xE6\x8D\xAE/\xF0\x9F\x98\x80"},
       "error: " + base + "\xE6\x95\xB0\xE6\x8D\xAE/\xF0\x9F\x98\x80" + missing},
  };
  for (const auto& c : cases) {
    const ChildResult result = run_child(launch_of(program_under_test(), c.args));
    EXPECT_TRUE(result.exited && result.exit_code == 1) << describe(result);
    auto lines = lines_of(result.err);
    // When --out fails, the report line has already been printed and comes first. It is dropped
    // only if it matches in full, so another stray line still fails the count below.
    if (lines.size() == 2 && is_report_line(lines[0], "ETTh1", 1, 1, 1)) lines.erase(lines.begin());
    // A newline that got through unescaped would show up as a second line. ASSERT also guards the
    // access to lines[0] that follows.
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_EQ(lines[0], c.err) << "case " << &c - cases;
  }
}

TEST(HarnessCommandLine, ReportLineShowsTypedDataAndCanonicalCounts) {
  ScratchDir dir;
  const std::string w = make_windows(dir, 2);
  // Dataset names match in either case but are reported as typed, while counts are reported as
  // plain numbers: +2 becomes 2 and 03 becomes 3. In the last case the zeros do no harm because
  // later values replace them, so the range check must apply to the final value.
  const struct {
    std::vector<std::string> args;
    std::string data;
    std::uint64_t threads, repeats;
  } cases[] = {
      {{"--data", "ETTh1", "--windows", w}, "ETTh1", 1, 1},
      {{"--data", "etth1", "--windows", w, "--threads", "+2", "--repeats", "03"}, "etth1", 2, 3},
      {{"--windows", w, "--repeats", "0", "--data", "ETTm2", "--threads", "0", "--threads", "002", "--repeats", "+4"},
       "ETTm2",
       2,
       4},
  };
  for (const auto& c : cases) {
    const ChildResult result = run_child(launch_of(program_under_test(), c.args));
    EXPECT_TRUE(result.exited && result.exit_code == 0) << describe(result);
    // The report goes to standard error, so standard output stays empty even when the run
    // succeeds.
    EXPECT_TRUE(is_report_line(result.err, c.data, 2, c.threads, c.repeats)) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace
}  // namespace zarn::testing
