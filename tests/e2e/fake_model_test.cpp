// End-to-end runs that rely on the stand-in model's known forecast and its log
// of calls: what reaches the model, how often, and what reaches the file.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>

#include "e2e_support.hpp"

namespace zarn::testing {
namespace {

std::string fnv1a_hex(const std::string& bytes) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (char c : bytes) hash = (hash ^ static_cast<std::uint8_t>(c)) * 0x100000001b3u;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::vector<float> fake_forecast(const std::vector<float>& x, std::size_t windows) {
  std::vector<float> y(windows * OUTPUT_FLOATS);
  for (std::size_t w = 0; w < windows; ++w) {
    for (std::size_t i = 0; i < OUTPUT_FLOATS; ++i) {
      y[w * OUTPUT_FLOATS + i] = x[w * INPUT_FLOATS + i] + x[w * INPUT_FLOATS + i + OUTPUT_FLOATS];
    }
  }
  return y;
}

struct FakeRun {
  ChildResult result;
  std::vector<std::string> log;  // without the "fds" line
};

FakeRun run_fake(const ScratchDir& dir, std::vector<std::string> args,
                 std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
  const std::string log = dir.file("model.log");
  // The model appends to its log, so a second run in the same directory would otherwise show the
  // calls of the first as well.
  std::filesystem::remove(log);
  Launch launch = launch_of(fake_program(), std::move(args));
  launch.env = std::move(env);
  launch.env.emplace_back("FAKE_MODEL_LOG", log);
  FakeRun run{run_child(launch), {}};
  // The factory logs before it does anything else, so a missing log means it was never called.
  // That is a valid outcome and leaves the log empty.
  if (!std::filesystem::exists(log)) return run;
  for (auto& line : lines_of(read_file(log))) {
    // This line depends on where the test's own descriptors point, so it has no fixed text to
    // compare.
    if (!line.starts_with("fds ")) run.log.push_back(line);
  }
  return run;
}

TEST(FakeModel, ModelSeesTheWholeBatchBitForBitOncePerRepeat) {
  ScratchDir dir;
  std::vector<float> x = sample_windows(3, INPUT_FLOATS);
  // Values the harness must pass on untouched.
  x[0] = std::bit_cast<float>(0x7FA00001u);  // signaling NaN with a payload
  x[1] = std::numeric_limits<float>::infinity();
  x[2] = -0.0f;
  x[3] = std::numeric_limits<float>::denorm_min();
  const std::string bytes = bytes_of(x);
  const std::string w = dir.write("w.bin", bytes);
  // 7056 is 3 windows of 2352 floats and 2016 is 3 forecasts of 672, so one call has to cover the
  // whole batch.
  const std::string predict = "predict 7056 2016 " + fnv1a_hex(bytes) + "\n";
  for (std::uint64_t repeats : {1, 3}) {
    const FakeRun run =
        run_fake(dir, {"--data", "ETTm1", "--windows", w, "--threads", "+08", "--repeats", std::to_string(repeats)});
    EXPECT_TRUE(run.result.exited && run.result.exit_code == 0) << describe(run.result);
    EXPECT_TRUE(is_report_line(run.result.err, "ETTm1", 3, 8, repeats)) << run.result.err;
    std::vector<std::string> expected = {"factory ETTm1 8\n"};
    // One factory line, then as many equal predict lines as there are repeats: the model is built
    // once and reused.
    expected.insert(expected.end(), repeats, predict);
    EXPECT_EQ(run.log, expected);
  }
}

TEST(FakeModel, FactoryGetsTheTypedNameAndCountUnchanged) {
  ScratchDir dir;
  const std::string w = make_windows(dir, 1);
  const FakeRun run = run_fake(dir, {"--data", "etth2", "--windows", w, "--threads", "18446744073709551615"});
  EXPECT_TRUE(run.result.exited && run.result.exit_code == 0) << describe(run.result);
  ASSERT_FALSE(run.log.empty());
  EXPECT_EQ(run.log[0], "factory etth2 18446744073709551615\n");
  EXPECT_TRUE(is_report_line(run.result.err, "etth2", 1, UINT64_MAX, 1)) << run.result.err;
}

TEST(FakeModel, NoModelIsBuiltForABadWindowsFile) {
  ScratchDir dir;
  const FakeRun run = run_fake(dir, {"--data", "ETTh1", "--windows", dir.write("short", "abc")});
  EXPECT_TRUE(run.result.exited && run.result.exit_code == 1) << describe(run.result);
  // The 3-byte file must be refused before the factory runs, so not even its first log line may
  // appear.
  EXPECT_TRUE(run.log.empty());
}

TEST(FakeModel, ForecastFileHoldsTheLastRepeatAndNaNWhereNothingWasWritten) {
  ScratchDir dir;
  const std::vector<float> x = sample_windows(2, INPUT_FLOATS);
  const std::string w = dir.write("w.bin", bytes_of(x));
  const std::string out = dir.file("out.bin");
  const std::vector<float> expected = fake_forecast(x, 2);

  // Two repeats must leave a single set of 2 x 672 floats in the file, not one set after the
  // other.
  FakeRun run = run_fake(dir, {"--data", "ETTh1", "--windows", w, "--out", out, "--repeats", "2"});
  EXPECT_TRUE(run.result.exited && run.result.exit_code == 0) << describe(run.result);
  EXPECT_EQ(read_file(out), bytes_of(expected));

  run = run_fake(dir, {"--data", "ETTh1", "--windows", w, "--out", out}, {{"FAKE_MODEL_PARTIAL", "1"}});
  EXPECT_TRUE(run.result.exited && run.result.exit_code == 0) << describe(run.result);
  const std::vector<float> written = floats_of(read_file(out));
  ASSERT_EQ(written.size(), expected.size());
  for (std::size_t i = 0; i < written.size(); ++i) {
    // In the partial mode the model fills the first 336 of each 672 values. Index 1000 is value
    // 328 of the second forecast and filled; index 1008 is value 336 and must still hold the NaN.
    const bool filled = i % OUTPUT_FLOATS < OUTPUT_FLOATS / 2;
    // Bits are compared because a NaN is unequal even to itself; 0x7FC00000 is the quiet NaN
    // without sign or payload.
    ASSERT_EQ(bits_of(written[i]), filled ? bits_of(expected[i]) : 0x7FC00000u) << i;
  }
}

TEST(FakeModel, ForecastsReplaceTheWindowsFileAfterItWasRead) {
  ScratchDir dir;
  const std::vector<float> x = sample_windows(3, INPUT_FLOATS);
  const std::string w = dir.write("w.bin", bytes_of(x));
  const FakeRun run = run_fake(dir, {"--data", "ETTh1", "--windows", w, "--out", w});
  EXPECT_TRUE(run.result.exited && run.result.exit_code == 0) << describe(run.result);
  // The expected values come from x in memory, as the file no longer holds the input.
  EXPECT_EQ(read_file(w), bytes_of(fake_forecast(x, 3)));
}

TEST(FakeModel, FactoryFailureTextIsReportedAsIs) {
  ScratchDir dir;
  const std::string w = make_windows(dir, 1);
  const std::string failure = "cannot start 65535 worker threads: Resource temporarily unavailable (os error 11)";
  const FakeRun run = run_fake(dir, {"--data", "ETTh1", "--windows", w}, {{"FAKE_MODEL_FAILURE", failure}});
  EXPECT_TRUE(run.result.exited && run.result.exit_code == 1) << describe(run.result);
  EXPECT_EQ(run.result.err, "error: " + failure + "\n");
}

TEST(FakeModel, ClosedStandardDescriptorsAreReopenedOnDevNull) {
  ScratchDir dir;
  const std::string w = make_windows(dir, 1);
  const std::string log = dir.file("model.log");
  Launch launch = launch_of(fake_program(), {"--data", "ETTh1", "--windows", w});
  launch.env = {{"FAKE_MODEL_LOG", log}};
  // With all three closed nothing can be learned from the child's output, so the model's log is
  // the witness. run_fake() is of no use here because it drops the "fds" line.
  launch.close_fds = {0, 1, 2};
  const ChildResult result = run_child(launch);
  EXPECT_TRUE(result.exited && result.exit_code == 0) << describe(result);
  const auto lines = lines_of(read_file(log));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "fds /dev/null /dev/null /dev/null\n");
}

TEST(FakeModel, PredictionsLieBetweenTheTwoAcknowledgedCommands) {
  ScratchDir dir;
  const std::string w = make_windows(dir, 1);
  const std::string log = dir.file("model.log");
  std::vector<std::string> seen;
  ControlTool::Script script;
  script.answers = {{"ack\n"}, {"ack\n"}};
  // Runs on the tool's thread while the program waits for its acknowledgement, so the number of
  // predict lines cannot change during the count.
  script.on_command = [&](const std::string& command) {
    std::size_t predicts = 0;
    for (const auto& line : lines_of(read_file(log))) predicts += line.starts_with("predict ");
    seen.push_back(command + std::to_string(predicts));
  };
  ControlTool tool(script);
  Launch launch = launch_of(fake_program(), {"--data", "ETTh1", "--windows", w, "--repeats", "3"});
  // Has to come before attach(), since this assignment would discard the channel's two variables.
  launch.env = {{"FAKE_MODEL_LOG", log}};
  tool.attach(launch);
  const ChildResult result = run_child(launch);
  // finish() joins the thread that fills seen, so it must precede the check of seen below.
  EXPECT_EQ(tool.finish(), "enable\ndisable\n");
  EXPECT_TRUE(result.exited && result.exit_code == 0) << describe(result);
  EXPECT_EQ(seen, (std::vector<std::string>{"enable\n0", "disable\n3"}));
}

TEST(FakeModel, MemoryExhaustionIsFatalWithTheRequestedSize) {
#if defined(ZARN_SANITIZED_BUILD)
  GTEST_SKIP() << "sanitizer runtimes handle allocation failure themselves";
#else
  ScratchDir dir;
  // The input array: a sparse windows file far beyond the address-space limit.
  const std::string big = dir.file("big.bin");
  // 200000 windows of 9408 bytes are the 1881600000 bytes in the expected message, against a limit
  // of 512 MiB. Extending the file by resizing writes no data, so it takes hardly any disk space.
  const std::uintmax_t windows = 200000;
  { std::ofstream create(big); }
  std::filesystem::resize_file(big, windows * INPUT_BYTES);
  Launch launch = launch_of(fake_program(), {"--data", "ETTh1", "--windows", big});
  launch.address_space_limit = 512u << 20;
  ChildResult result = run_child(launch);
  EXPECT_EQ(result.signal, SIGABRT) << describe(result);
  // Line and column are left open so that edits to the source do not break the test; the file name
  // and the size are fixed.
  const std::regex input_array(
      "fatal error at cli/src/lib/files\\.cpp:[0-9]+:[0-9]+:\n"
      "memory allocation of 1881600000 bytes failed\n");
  EXPECT_TRUE(std::regex_match(result.err, input_array)) << result.err;

  // Any other allocation goes through the program's operator new.
  launch = launch_of(fake_program(), {"--data", "ETTh1", "--windows", make_windows(dir, 1)});
  // 2^62 bytes exceed what a 64-bit process can address, so the request fails even though this new
  // launch sets no limit.
  launch.env = {{"FAKE_MODEL_NEW_BYTES", "4611686018427387904"}};
  result = run_child(launch);
  EXPECT_EQ(result.signal, SIGABRT) << describe(result);
  const std::regex operator_new(
      "fatal error at cli/src/lib/alloc\\.cpp:[0-9]+:[0-9]+:\n"
      "memory allocation of 4611686018427387904 bytes failed\n");
  EXPECT_TRUE(std::regex_match(result.err, operator_new)) << result.err;
#endif
}

}  // namespace
}  // namespace zarn::testing
