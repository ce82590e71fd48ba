// The built program as a child process: refusals, statuses, the forecast
// file against the main program's, the JSON document, the peak search and
// an interrupted run.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "child_process.hpp"
#include "core/shapes.hpp"
#include "scratch.hpp"

namespace zarn::testing {
namespace {

// The macros must expand to the paths of the built programs. LATENCY is the program under test.
// The other two only supply reference forecasts: MAIN for a built-in data set and MODEL_PROGRAM
// for a model file, each compared byte for byte with what LATENCY writes.
const std::string LATENCY = ZARN_LATENCY_PROGRAM;
const std::string MAIN = ZARN_MAIN_PROGRAM;
const std::string MODEL_PROGRAM = ZARN_MODEL_PROGRAM;

// The name is fixed, so a test needs a name of its own for a second windows file in the same
// directory, as the model file test does. Each window holds dlinear::INPUT floats, the size the
// built-in models read, so this file does not suit a model with another L or C.
std::string windows_file(const ScratchDir& dir, std::size_t windows) {
  return dir.write("w.f32", bytes_of(sample_windows(windows, dlinear::INPUT)));
}

// The options in `rest` come after the defaults, and tests rely on a repeated option replacing the
// earlier one: a case that adds --data ETTx9 expects the error to name ETTx9, not ETTh1. Since
// --data is already given here, a launch with --model cannot be built with this helper.
Launch latency_launch(const std::string& windows, std::vector<std::string> rest) {
  std::vector<std::string> args{"--data", "ETTh1", "--windows", windows};
  args.insert(args.end(), rest.begin(), rest.end());
  Launch launch = launch_of(LATENCY, args);
  // This has to outlast the longest run a test lets finish, on a machine that may be busy. Tests
  // that expect a refusal set a shorter limit on the returned launch.
  launch.timeout = std::chrono::milliseconds(90'000);
  return launch;
}

ChildResult latency(const std::string& windows, std::vector<std::string> rest) {
  return run_child(latency_launch(windows, std::move(rest)));
}

// A run whose verdict is not what a test looks at: PASS or none (0), or
// INVALID (4) when the shared machine delayed the issuer.
bool ran(const ChildResult& result) { return result.exited && (result.exit_code == 0 || result.exit_code == 4); }

// Each refusal is checked by its status, by the whole of standard error and by an empty standard
// output, so a warning or progress line ahead of the error also fails the case.
TEST(LatencyProgram, BadInputIsRefusedBeforeAnythingRuns) {
  ScratchDir dir;
  const std::string w = windows_file(dir, 2);
  // The expected texts repeat the value as it was typed. The rate of 5000000000 shows where a
  // limit lies: 1e9 ns / 5e9 queries is a mean gap of 0.2 ns, below the 1 ns the clock can tell
  // apart.
  const struct {
    std::vector<std::string> rest;
    int status;
    std::string err;
  } cases[] = {
      {{"--scenario", "server", "--qps", "0"}, 1, "error: --qps 0: not a positive number\n"},
      {{"--scenario", "server", "--qps", "-3"}, 1, "error: --qps -3: not a positive number\n"},
      {{"--scenario", "server", "--qps", "lots"}, 1, "error: --qps lots: not a positive number\n"},
      {{"--scenario", "server", "--qps", "5000000000"},
       1,
       "error: --qps 5000000000: a mean gap below the clock's resolution of 1 ns cannot be scheduled\n"},
      {{"--scenario", "server", "--bound-us", "500"},
       1,
       "error: --bound-us needs a rate in the server scenario: give --qps RATE or --find-peak\n"},
      {{"--scenario", "server", "--qps", "100", "--max-batch", "0"}, 1, "error: --max-batch must be at least 1\n"},
      {{"--scenario", "server", "--qps", "100", "--duration-s", "-1"},
       1,
       "error: --duration-s -1: not a positive number\n"},
      {{"--scenario", "single-stream", "--data", "ETTx9"},
       1,
       "error: unknown dataset ETTx9 (expected one of ETTh1, ETTh2, ETTm1, ETTm2)\n"},
      {{"--scenario", "single-stream", "--windows", "/nonexistent/w"},
       1,
       "error: /nonexistent/w: No such file or directory (os error 2)\n"},
      // Values that once crashed, overflowed or ran measuring nothing.
      {{"--scenario", "server", "--qps", "100", "--max-batch", "1152921504606846976"},
       1,
       "error: --max-batch 1152921504606846976: above 65537, the most windows a server can find queued at once\n"},
      {{"--scenario", "server", "--qps", "100", "--max-batch", "18446744073709551615"},
       1,
       "error: --max-batch 18446744073709551615: above 65537, the most windows a server can find queued at once\n"},
      {{"--scenario", "server", "--qps", "100", "--max-batch", "1000000"},
       1,
       "error: --max-batch 1000000: above 65537, the most windows a server can find queued at once\n"},
      {{"--scenario", "server", "--qps", "100", "--duration-s", "100000000000", "--queries", "1000"},
       1,
       "error: --duration-s 100000000000: beyond the clock's range (at most 2305843009 s)\n"},
      {{"--scenario", "server", "--qps", "100", "--batch-wait-us", "100000000000000000000"},
       1,
       "error: --batch-wait-us 100000000000000000000: beyond the clock's range (at most 2305843009213694 µs)\n"},
      {{"--scenario", "server", "--qps", "0.0000001", "--duration-s", "1"},
       1,
       "error: --qps 0.0000001: no query arrives within --duration-s 1 (with --seed 1 the first is due at "
       "1437279.372 s)\n"},
#ifndef ZARN_SANITIZED_BUILD
      // Threads that cannot start within the address space given below.
      {{"--scenario", "server", "--qps", "100", "--servers", "5000"},
       1,
       "error: --servers 5000 x --threads 1 need 5002 threads, whose stacks of 8388608 bytes exceed this process's "
       "address space of 1073741824 bytes\n"},
#endif
      // Output paths are claimed before the run: these would outlast the
      // timeout below.
      {{"--scenario", "server", "--qps", "100", "--duration-s", "60", "--json", "/nonexistent/x.json"},
       1,
       "error: /nonexistent/x.json: No such file or directory (os error 2)\n"},
      {{"--scenario", "single-stream", "--duration-s", "20", "--out", "/nonexistent/f"},
       1,
       "error: /nonexistent/f: No such file or directory (os error 2)\n"},
      {{"--scenario", "single-stream", "--duration-s", "20", "--log", "/nonexistent/log"},
       1,
       "error: /nonexistent/log: No such file or directory (os error 2)\n"},
  };
  for (const auto& c : cases) {
    Launch launch = latency_launch(w, c.rest);
    // 1 GiB of address space and a short timeout: a value that got as far
    // as allocating its records or buffers, or starting the run, fails
    // differently or times out.
#ifndef ZARN_SANITIZED_BUILD
    launch.address_space_limit = rlim_t{1} << 30;
    // The --servers case quotes this limit and the address space in its message, so both are fixed
    // here and not inherited from the shell. 5002 stacks of 8388608 bytes are about 39 GiB, far
    // beyond the 1 GiB allowed. Changing either limit means changing that expected text.
    launch.stack_limit = rlim_t{8} << 20;
#endif
    // Replaces the 90 s of latency_launch. It must stay below the 20 s and 60 s durations of the
    // output path cases, or a run that found the bad path only at its end could still finish and
    // pass.
    launch.timeout = std::chrono::milliseconds(15'000);
    const ChildResult result = run_child(launch);
    EXPECT_TRUE(result.exited && result.exit_code == c.status) << describe(result);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
  // Grammar violations print the usage text.
  for (const std::vector<std::string>& rest :
       std::vector<std::vector<std::string>>{{},
                                             {"--scenario"},
                                             {"--scenario", "server", "--qps", "1", "--servers", "many"},
                                             {"--scenario", "server", "-q"}}) {
    // The first list leaves the scenario out altogether. A word given to --servers is a usage
    // error with status 2, whereas a word given to --qps above is a refusal with status 1, so the
    // two kinds of number are not interchangeable here.
    const ChildResult result = latency(w, rest);
    EXPECT_TRUE(result.exited && result.exit_code == 2) << describe(result);
    // rfind with position 0 looks only at the start of the text, so it is a prefix test: the rest
    // of the usage text may change without touching this test.
    EXPECT_EQ(
        result.err.rfind("usage: zarn-dlinear-latency --data {ETTh1|ETTh2|ETTm1|ETTm2}|--model FILE --windows FILE", 0),
        0u)
        << result.err;
  }
}

TEST(LatencyProgram, RecordsThatCannotFitAreRefusedBeforeAllocation) {
  // Refused before the windows file is even opened: this one does not exist.
  const std::string w = "/nonexistent/w.f32";
  // The first case asks for about 900000000 x 100000 = 9e13 arrivals. The second has no rate, so
  // its record count can only be bounded from the duration.
  const struct {
    std::vector<std::string> rest;
  } cases[] = {
      {{"--scenario", "server", "--qps", "900000000", "--duration-s", "100000"}},
      {{"--scenario", "single-stream", "--duration-s", "100000000"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--data", "ETTh1", "--windows", w};
    args.insert(args.end(), c.rest.begin(), c.rest.end());
    Launch launch = launch_of(LATENCY, args);
    // 2 GiB of address space: an attempt to allocate the records would fail
    // with a different message, or the run would take the whole duration.
#ifndef ZARN_SANITIZED_BUILD
    launch.address_space_limit = rlim_t{2} << 30;
#endif
    const ChildResult result = run_child(launch);
    EXPECT_TRUE(result.exited && result.exit_code == 1) << describe(result);
    // The memory a process may use differs between machines, so only the fixed opening and the
    // fixed reason are compared, not the figures between them.
    EXPECT_EQ(result.err.rfind("error: the records of up to ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("do not fit in half the memory this process may use"), std::string::npos) << result.err;
  }
}

// Batching, several servers and several threads may change the order and grouping of the work, but
// no bit of a forecast. The main program's file is the reference, and the comparison is of raw
// bytes, without a tolerance.
TEST(LatencyProgram, ForecastsEqualTheMainProgramsToTheByte) {
  ScratchDir dir;
  const std::string w = windows_file(dir, 5);
  const std::string expected = dir.file("main.f32");
  // The reference uses ETTm2, so the runs below must name ETTm2 too. If they fell back on the
  // ETTh1 of latency_launch, the bytes would come from another model.
  const ChildResult reference = run_child(launch_of(MAIN, {"--data", "ETTm2", "--windows", w, "--out", expected}));
  ASSERT_TRUE(reference.exited && reference.exit_code == 0) << describe(reference);
  const std::vector<std::vector<std::string>> runs = {
      {"--scenario", "single-stream", "--queries", "12"},
      {"--scenario", "single-stream", "--queries", "3"},  // windows 3 and 4 stay unwritten
      {"--scenario", "server", "--qps", "3000", "--duration-s", "0.3", "--max-batch", "3", "--servers", "2"},
      {"--scenario", "server", "--qps", "3000", "--duration-s", "0.3", "--threads", "3", "--servers", "1"},
  };
  const std::string all = read_file(expected);
  for (const auto& rest : runs) {
    // The runs share one output path on purpose or not, and the order matters: the run of 3
    // queries follows one that filled the file, so its unwritten windows also show that old
    // forecasts do not survive.
    const std::string out = dir.file("latency.f32");
    std::vector<std::string> args{"--data", "ETTm2", "--out", out};
    args.insert(args.end(), rest.begin(), rest.end());
    const ChildResult result = latency(w, args);
    ASSERT_TRUE(ran(result)) << describe(result);
    const std::string bytes = read_file(out);
    // Checked before the contents, since substr below throws when its start lies beyond the end.
    // The size is the full one even for the run of 3 queries.
    ASSERT_EQ(bytes.size(), all.size());
    // Index 3 is the value of the second option: the query count in the single-stream runs, the
    // rate in the server runs. Only the run of 3 queries has "3" there, as the server runs have
    // "3000". Reordering the options in `runs` would break this choice.
    if (rest[3] == "3") {
      // Three windows of OUTPUT floats at 4 bytes each. Queries take the windows in file order
      // here, so the first three are the ones forecast.
      const std::size_t kept = 3 * dlinear::OUTPUT * 4;
      EXPECT_EQ(bytes.substr(0, kept), all.substr(0, kept));
      // A NaN compares unequal even to itself, so the bits are compared. 0x7FC00000 is the usual
      // quiet NaN of a 32-bit float, which marks a window no query asked for.
      for (float value : floats_of(bytes.substr(kept))) EXPECT_EQ(bits_of(value), 0x7FC00000u);
    } else {
      EXPECT_TRUE(bytes == all) << rest[1] << " " << rest[3];
    }
  }
}

// Writes a model file of small random weights: argv 1 the path, 2 the
// variant, 3-5 L H C, 6 individual ("true"/"false"), 7 DLinear's k.
const char* WRITE_MODEL = R"(
import sys
sys.path.insert(0, ")" ZARN_TOOLS_DIR R"(")
import numpy as np, model_file
path, variant, l, h, c, individual, k = sys.argv[1:]
config = dict(variant=variant, seq_len=int(l), pred_len=int(h), channels=int(c), individual=individual == "true",
              kernel_size=int(k))
rng = np.random.default_rng(5)
model_file.write(path, config, {n: rng.standard_normal(s) * 0.2 for n, s in model_file.tensor_names(config).items()})
)";

// The configuration's model as the JSON names it, against argv 2-8 (the
// file, variant, L, H, C, individual and k or "null").
const char* MODEL_JSON_CHECK = R"(
import json, sys
c = json.load(open(sys.argv[1]))["run"]["configuration"]
f, variant, l, h, ch, individual, k = sys.argv[2:]
want = {"file": f, "variant": variant, "seq_len": int(l), "pred_len": int(h), "channels": int(ch),
        "individual": individual == "true", "kernel_size": None if k == "null" else int(k)}
assert c["data"] is None and c["model"] == want, (c["data"], c["model"])
)";

// For each model the steps build on each other: Python writes the model file, MODEL_PROGRAM makes
// the reference from it, and then each scenario must reproduce that reference, name the model on
// standard error and describe it in the JSON document.
TEST(LatencyProgram, ModelFileForecastsEqualTheModelProgramsToTheByte) {
  ScratchDir dir;
  // The two rows differ in each property, so swapped dimensions show up. `k` is the text the JSON
  // check expects: "null" stands for a variant that has no kernel size, and is also used to leave
  // k out of the printed line.
  const struct {
    std::string variant;
    std::size_t l, h, c;
    std::string individual;
    std::string k;
  } models[] = {
      {"DLinear", 24, 5, 3, "true", "5"},  // per-channel heads, k below L
      {"NLinear", 10, 12, 2, "false", "null"},
  };
  const std::size_t window_count = 6;
  for (const auto& m : models) {
    const std::string model = dir.file(m.variant + ".safetensors");
    // The script turns its last argument into an int for both variants, so "null" cannot be passed
    // on and 25 takes its place for NLinear. The JSON check still expects null there, so a kernel
    // size in the file must not be reported for that variant.
    const ChildResult written = run_child(
        launch_of("/usr/bin/python3", {"-c", WRITE_MODEL, model, m.variant, std::to_string(m.l), std::to_string(m.h),
                                       std::to_string(m.c), m.individual, m.k == "null" ? "25" : m.k}));
    ASSERT_TRUE(written.exited && written.exit_code == 0) << describe(written);
    // One window is L x C floats: 24 x 3 = 72 for the DLinear row and 10 x 2 = 20 for the NLinear
    // row. Each model therefore needs a windows file of its own.
    const std::string w = dir.write(m.variant + ".f32", bytes_of(sample_windows(window_count, m.l * m.c)));
    const std::string expected = dir.file("model.f32");
    const ChildResult reference =
        run_child(launch_of(MODEL_PROGRAM, {"--model", model, "--windows", w, "--out", expected}));
    ASSERT_TRUE(reference.exited && reference.exit_code == 0) << describe(reference);
    const std::string all = read_file(expected);
    // Fixes the size of the reference on its own, so that two equally short files cannot count as
    // equal. The DLinear row gives 6 x 5 x 3 x 4 = 360 bytes, the NLinear row 6 x 12 x 2 x 4 =
    // 576.
    ASSERT_EQ(all.size(), window_count * m.h * m.c * 4);
    const std::string json = dir.file("run.json");
    // Whole files are compared, so each run has to reach all six windows. Single-stream makes 12
    // queries, multi-stream 3 x 4 = 12 samples, and the server runs expect about 3000 x 0.3 = 900
    // arrivals.
    for (const std::vector<std::string>& rest : std::vector<std::vector<std::string>>{
             {"--scenario", "single-stream", "--queries", "12"},
             {"--scenario", "multi-stream", "--samples-per-query", "4", "--queries", "3"},
             {"--scenario", "server", "--qps", "3000", "--duration-s", "0.3", "--max-batch", "3", "--servers", "2"},
             {"--scenario", "server", "--qps", "3000", "--duration-s", "0.3", "--threads", "3", "--servers", "1"}}) {
      const std::string out = dir.file("latency.f32");
      std::vector<std::string> args{"--model", model, "--windows", w, "--out", out, "--json", json};
      args.insert(args.end(), rest.begin(), rest.end());
      // Built with launch_of because latency_launch would add --data, which the program refuses
      // beside --model. The long timeout therefore has to be set again here.
      Launch launch = launch_of(LATENCY, args);
      launch.timeout = std::chrono::milliseconds(90'000);
      const ChildResult result = run_child(launch);
      ASSERT_TRUE(ran(result)) << describe(result);
      EXPECT_TRUE(read_file(out) == all) << m.variant << " " << rest[1];
      // For the DLinear row this ends in "variant=DLinear L=24 H=5 C=3 individual=true k=5, ". The
      // closing comma and space keep a longer value, such as k=55, from matching.
      const std::string named = "model=" + model + " variant=" + m.variant + " L=" + std::to_string(m.l) +
                                " H=" + std::to_string(m.h) + " C=" + std::to_string(m.c) +
                                " individual=" + m.individual + (m.k == "null" ? "" : " k=" + m.k) + ", ";
      EXPECT_NE(result.err.find("zarn-dlinear-latency: " + rest[1] + ", " + named), std::string::npos) << result.err;
      // The JSON file is rewritten by each run, so it has to be checked inside the loop. Here m.k
      // goes over unchanged, since this script understands "null".
      const ChildResult check =
          run_child(launch_of("/usr/bin/python3", {"-c", MODEL_JSON_CHECK, json, model, m.variant, std::to_string(m.l),
                                                   std::to_string(m.h), std::to_string(m.c), m.individual, m.k}));
      EXPECT_TRUE(check.exited && check.exit_code == 0) << describe(check);
    }
  }
}

TEST(LatencyProgram, ModelOptionIsRefusedWhenBadOrBesideData) {
  ScratchDir dir;
  const std::string w = windows_file(dir, 2);
  const std::string json = dir.file("never.json");
  const std::string missing = dir.file("missing.safetensors");
  // Shared by the cases, which put only the model options in front. The duration of 60 s is longer
  // than the 15 s timeout below, so a refusal that waited for the run would be seen as a timeout.
  const std::vector<std::string> run{"--windows",    w,    "--scenario", "server", "--qps", "100",
                                     "--duration-s", "60", "--json",     json};
  const struct {
    std::vector<std::string> model;
    int status;
    std::string err;  // the whole of standard error; empty: the usage text
  } cases[] = {
      {{"--model", w}, 1, "error: " + w + ": not a model file, or truncated: "},
      {{"--model", missing}, 1, "error: " + missing + ": No such file or directory (os error 2)\n"},
      {{"--data", "ETTh1", "--model", w},
       1,
       "error: --data and --model both given: run a built-in model or a model file\n"},
      {{}, 2, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.model;
    args.insert(args.end(), run.begin(), run.end());
    Launch launch = launch_of(LATENCY, args);
    launch.timeout = std::chrono::milliseconds(15'000);
    const ChildResult result = run_child(launch);
    EXPECT_TRUE(result.exited && result.exit_code == c.status) << describe(result);
    if (c.err.empty()) {
      EXPECT_EQ(result.err.rfind("usage: zarn-dlinear-latency --data {ETTh1|ETTh2|ETTm1|ETTm2}|--model FILE ", 0), 0u)
          << result.err;
    } else {
      // One line, and nothing claimed before it.
      EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << result.err;
      // One newline in total, together with a newline as the last character, means exactly one
      // complete line. The prefix alone would let further lines follow.
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
      EXPECT_EQ(result.err.back(), '\n');
      // The --json path is valid here, so a file at that path would mean the output was claimed
      // before the model options were checked.
      EXPECT_FALSE(std::filesystem::exists(json)) << c.err;
    }
    EXPECT_EQ(result.out, "");
  }
}

// The statuses covered are 0 for PASS or no bound, 3 for FAIL and 4 for INVALID. The bounds are
// extreme, 10 s or 1 ns, so that the speed of the machine does not decide between PASS and FAIL.
TEST(LatencyProgram, StatusFollowsTheVerdict) {
  ScratchDir dir;
  const std::string w = windows_file(dir, 3);
  const std::vector<std::string> single{"--scenario", "single-stream"};
  const std::vector<std::string> loadgen{"--scenario", "single-stream", "--rules", "loadgen"};
  // A verdict text that ends in a newline also says that no reason follows it, while one without
  // leaves the rest of the line open. The query counts matter: at p99 459 are needed, so 1000 are
  // enough and 10 are INVALID, whereas 100 are enough at p90.
  const struct {
    std::vector<std::string> scenario;
    std::vector<std::string> rest;
    int status;
    std::string queries;  // empty: any count
    std::string verdict;  // the start of the verdict line
  } cases[] = {
      {single, {"--queries", "1000"}, 0, "1,000", "verdict      none (no --bound-us)\n"},
      {single,
       {"--queries", "1000", "--bound-us", "10000000"},
       0,
       "1,000",
       "verdict      PASS at p99 against 10000000 µs\n"},
      {single, {"--queries", "1000", "--bound-us", "0.001"}, 3, "1,000", "verdict      FAIL at p99 against 0.001 µs\n"},
      {single,
       {"--queries", "100", "--bound-us", "10000000", "--percentile", "90"},
       0,
       "100",
       "verdict      PASS at p90 against 10000000 µs\n"},
      {single,
       {"--queries", "10", "--bound-us", "10000000"},
       4,
       "10",
       "verdict      INVALID at p99 against 10000000 µs; too few queries for an estimate: 10 of the 459 needed\n"},
      // Measured nothing, or a queue: INVALID without a bound too.
      {single,
       {"--duration-s", "0.000000001"},
       4,
       "0",
       "verdict      INVALID at p99 without a bound; no query was measured\n"},
      {{"--scenario", "server"},
       {"--qps", "5000000", "--duration-s", "2", "--servers", "1"},
       4,
       "",
       "verdict      INVALID at p99 without a bound; the queue grew beyond 65536 queries"},
      {{"--scenario", "multi-stream"},
       {"--samples-per-query", "4", "--queries", "100", "--bound-us", "10000000", "--percentile", "90"},
       0,
       "100",
       "verdict      PASS at p90 against 10000000 µs\n"},
      // The loadgen floors: p90 by default, 64 queries at least, then the
      // duration; unmet floors are INVALID.
      {loadgen, {"--min-duration-s", "0.000001", "--bound-us", "10000000"}, 0, "64", "verdict      PASS at p90"},
      {loadgen,
       {"--min-duration-s", "0.000001", "--min-queries", "700", "--percentile", "99", "--bound-us", "10000000"},
       0,
       "700",
       "verdict      PASS at p99"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> rest = c.scenario;
    rest.insert(rest.end(), c.rest.begin(), c.rest.end());
    const ChildResult result = latency(w, rest);
    EXPECT_TRUE(result.exited && result.exit_code == c.status) << describe(result);
    EXPECT_NE(result.err.find(c.verdict), std::string::npos) << result.err;
    if (!c.queries.empty()) {
      // The label before the count and " in " after it pin the whole number, so an expected 100
      // does not match 1,100 or 1000.
      EXPECT_NE(result.err.find("queries      " + c.queries + " in "), std::string::npos) << result.err;
    }
  }
}

// The log's lines against the JSON summary of the same run: one line per
// query, times in order, and the same latency percentiles to the
// nanosecond (nearest rank).
const char* LOG_CHECK = R"(
import json, math, sys
r = json.load(open(sys.argv[1]))["run"]
lines = [list(map(int, l.split())) for l in open(sys.argv[2])]
assert len(lines) == r["queries"] > 0, (len(lines), r["queries"])
windows = int(sys.argv[3])
for w, scheduled, released, started, done, batch in lines:
    assert 0 <= w < windows and 0 <= scheduled <= released <= started <= done, (w, scheduled, released, started, done)
    assert batch >= 1
latency = sorted(done - scheduled for _, scheduled, _, _, done, _ in lines)
def rank(p): return latency[max(1, math.ceil(p * len(latency) / 100)) - 1]
for key, p in (("p50", 50), ("p99", 99)):
    assert abs(rank(p) / 1000 - r["latency_us"][key]) < 1e-9, (key, rank(p), r["latency_us"][key])
assert latency[-1] / 1000 == r["latency_us"]["max"]
)";

TEST(LatencyProgram, LogLinesAgreeWithTheSummary) {
  ScratchDir dir;
  const std::string w = windows_file(dir, 5);
  // The server run draws its windows in random order and completes them on two servers, and the
  // single-stream run has neither. Both must give a log that fits the same rules.
  for (const std::vector<std::string>& rest : std::vector<std::vector<std::string>>{
           {"--scenario", "server", "--qps", "3000", "--duration-s", "0.5", "--servers", "2", "--order", "random"},
           {"--scenario", "single-stream", "--queries", "700"}}) {
    std::vector<std::string> args = rest;
    // Both runs write to the same two paths. If the second run appended to the log, it would hold
    // more lines than the 700 queries in its summary and the check would fail.
    const std::string json = dir.file("run.json");
    const std::string log = dir.file("run.log");
    args.insert(args.end(), {"--json", json, "--log", log});
    const ChildResult result = latency(w, args);
    ASSERT_TRUE(ran(result)) << describe(result);
    // The "5" is the window count given to windows_file above, and the script uses it as the upper
    // limit of the window index. For 700 queries the script's p99 is rank ceil(99 x 700 / 100) =
    // 693, index 692 of the sorted latencies. The log is in ns and the summary in µs, hence its
    // division by 1000.
    const ChildResult check = run_child(launch_of("/usr/bin/python3", {"-c", LOG_CHECK, json, log, "5"}));
    EXPECT_TRUE(check.exited && check.exit_code == 0) << rest[1] << ": " << describe(check);
  }
}

// Checks the document's shape and that its figures agree with each other.
const char* JSON_CHECK = R"(
import json, sys
d = json.load(open(sys.argv[1]))
r = d["run"]
assert r["configuration"]["scenario"] == "server" and r["configuration"]["max_batch"] == 4, r["configuration"]
for key in ("latency_us", "queue_wait_us", "service_us", "issuer_lag_us"):
    s = r[key]
    v = [s[k] for k in ("p50", "p90", "p95", "p99", "p99.9", "max")]
    assert v == sorted(v) and v[0] >= 0, (key, v)
assert sum(b["count"] for b in r["histogram"]) == r["queries"] > 0
assert all(b["low_ns"] < b["high_ns"] for b in r["histogram"])
assert r["latency_us"]["p99"] == r["at_percentile_us"]
assert r["estimate"]["value_us"] >= r["at_percentile_us"]
# The verdict the exit status gave (a loaded host may fail or invalidate the run).
expected = {"0": "PASS", "3": "FAIL", "4": "INVALID"}[sys.argv[2]]
assert r["verdict"] == expected, (r["verdict"], r["reasons"])
assert (r["reasons"] == []) if expected == "PASS" else True, r["reasons"]
assert r["reasons"] if expected == "INVALID" else True, r["reasons"]
assert 1 <= r["batch_size"]["mean"] <= 4 and r["cores"] >= 1 and r["kernel"] and r["processor"]
assert r["partial"] is False
)";

TEST(LatencyProgram, JsonDocumentAgreesWithItself) {
  ScratchDir dir;
  const std::string w = windows_file(dir, 3);
  const std::string json = dir.file("run.json");
  // JSON_CHECK names the server scenario and a batch limit of 4 itself, so those options must
  // change together with it. The bound is needed too: without one, status 0 could also mean no
  // verdict, but the script reads 0 as PASS.
  const ChildResult result = latency(w, {"--scenario", "server", "--qps", "4000", "--duration-s", "1", "--max-batch",
                                         "4", "--servers", "2", "--bound-us", "1000000", "--json", json});
  // Under a loaded host (sanitizer builds in parallel) the run may miss its
  // bound or be invalid; its document must agree with itself either way.
  ASSERT_TRUE(result.exited && (result.exit_code == 0 || result.exit_code == 3 || result.exit_code == 4))
      << describe(result);
  // The exit status goes to the script, which turns it into the verdict the document must hold.
  // That ties the two together without requiring a particular verdict.
  const ChildResult check =
      run_child(launch_of("/usr/bin/python3", {"-c", JSON_CHECK, json, std::to_string(result.exit_code)}));
  EXPECT_TRUE(check.exited && check.exit_code == 0) << describe(check);
}

TEST(LatencyProgram, PeakSearchPrintsItsStepsAndEnds) {
  ScratchDir dir;
  const std::string w = windows_file(dir, 3);
  const std::string json = dir.file("peak.json");
  // With --find-peak the --qps value is the first rate tried, which is why step 1 below must read
  // 4,000 q/s. Where the search goes from there depends on the machine, so later rates are not
  // compared.
  const ChildResult result = latency(w, {"--scenario", "server", "--find-peak", "--bound-us", "2000", "--qps", "4000",
                                         "--duration-s", "0.25", "--servers", "2", "--json", json});
  ASSERT_TRUE(result.exited && (result.exit_code == 0 || result.exit_code == 3 || result.exit_code == 4))
      << describe(result);
  EXPECT_NE(result.err.find("find-peak step 1: 4,000 q/s, p99 "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("find-peak step 2: "), std::string::npos) << result.err;
  // The leading newline asks for the closing line of the search at the start of a line. The step
  // lines begin with "find-peak step" and do not match.
  EXPECT_NE(result.err.find("\nfind-peak: "), std::string::npos) << result.err;
  // A reported peak must be the highest rate among the steps with a PASS. If a peak were given
  // without such a step, Python's max would raise on an empty sequence and the check would fail.
  // No peak at all is accepted, as a slow machine may not reach the bound.
  const ChildResult check = run_child(
      launch_of("/usr/bin/python3",
                {"-c",
                 "import json,sys; f=json.load(open(sys.argv[1]))['find_peak']; s=f['steps']; assert len(s)>=2; "
                 "p=f['peak_qps']; assert p is None or max(x['qps'] for x in s if x['verdict']=='PASS')==p",
                 json}));
  EXPECT_TRUE(check.exited && check.exit_code == 0) << describe(check);
}

// Starts the program with standard error into `err_path`.
pid_t spawn(const std::vector<std::string>& args, const std::string& err_path) {
  // run_child returns only when the child has ended, but the tests below have to send signals
  // while it runs, so they need its pid. Standard error goes to a file that can be read after the
  // child has gone; an earlier file at that path is emptied.
  const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (err_fd < 0) return -1;
  // The array holds pointers into LATENCY and `args`, not copies, so both must stay alive and
  // unchanged until execv. The const_cast only fits execv's parameter type, and the closing null
  // pointer marks the end of the list.
  std::vector<char*> argv{const_cast<char*>(LATENCY.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // The argument array is complete before the fork, so the child only makes calls that are allowed
  // between fork and exec, even in a process with threads. If execv fails, the child leaves with
  // 127, which none of the tests expect.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(err_fd, 2);
    ::execv(LATENCY.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(err_fd);
  // This is -1 when the file could not be opened or the fork failed. Callers must check for a
  // positive pid before they use kill, because kill with -1 signals each process the user may
  // signal.
  return pid;
}

// The exit status, or -1 after killing a child that did not end in time.
int wait_exit(pid_t pid, std::chrono::seconds limit) {
  // The steady clock keeps a change of the system time from shortening or stretching the limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  // With WNOHANG, waitpid returns 0 as long as the child is running, so the loop can watch the
  // deadline between polls. After a kill the second, blocking waitpid collects the child so that
  // no zombie is left behind.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A child that died of a signal gives -1 and not 128 plus the signal number. A test that expects
  // 130 therefore shows that the program caught SIGINT and left by itself.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LatencyProgram, InterruptPrintsThePartialSummary) {
  ScratchDir dir;
  const std::string w = windows_file(dir, 3);
  const std::string err_path = dir.file("err.txt");
  const pid_t pid = spawn({"--data", "ETTh1", "--windows", w, "--scenario", "server", "--qps", "2000", "--duration-s",
                           "60", "--servers", "2"},
                          err_path);
  ASSERT_GT(pid, 0);
  // Late enough for the progress lines of seconds 1 and 2, with half a second to spare, and far
  // from the planned end at 60 s.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  // 130 is the shell's convention for an interrupt, 128 + 2. Even with the full 20 s of waiting,
  // the child would be stopped well before its 60 s are over, so an ignored signal cannot pass as
  // a normal end.
  EXPECT_EQ(wait_exit(pid, std::chrono::seconds(20)), 130);
  const std::string err = read_file(err_path);
  EXPECT_NE(err.find("progress: 1 s, "), std::string::npos) << err;
  EXPECT_NE(err.find("progress: 2 s, "), std::string::npos) << err;
  EXPECT_NE(err.find("PARTIAL: interrupted"), std::string::npos) << err;
  EXPECT_NE(err.find("latency µs   p50 "), std::string::npos) << err;
  // At 2000 q/s some thousands of queries are done by the time of the signal, so the partial
  // summary must count them and not print an empty result.
  EXPECT_EQ(err.find("queries      0 in"), std::string::npos) << err;
}

// The whole process, issuer included, stopped for 300 ms: timed from their
// scheduled arrivals, the queries due meanwhile (about a tenth) show it;
// timed from their actual release they would not.
const char* STALL_CHECK = R"(
import json, sys
r = json.load(open(sys.argv[1]))["run"]
l = r["latency_us"]
assert l["max"] > 250_000 and l["p95"] > 100_000, l
assert r["issuer_lag_us"]["max"] > 250_000, r["issuer_lag_us"]
assert r["service_us"]["p50"] < 100_000, r["service_us"]
assert r["verdict"] == "INVALID" and any("issuer lag" in x for x in r["reasons"]), r["reasons"]
)";

TEST(LatencyProgram, StallOfTheWholeProcessShowsInTheLatencies) {
  ScratchDir dir;
  const std::string w = windows_file(dir, 3);
  const std::string json = dir.file("stall.json");
  const pid_t pid = spawn({"--data", "ETTh1", "--windows", w, "--scenario", "server", "--qps", "2000", "--duration-s",
                           "3", "--servers", "2", "--json", json},
                          dir.file("err.txt"));
  ASSERT_GT(pid, 0);
  // Lets the run get going, so that the stop falls inside its 3 s and queries before and after it
  // are measured normally. Their number keeps the median service time low.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  // The length is tied to the limits in STALL_CHECK. Of about 6000 queries, some 600 fall due in
  // these 300 ms and wait between 0 and 300 ms. The slowest 5% are about 300 of them, so p95 lies
  // near 150 ms, above the required 100 ms, and the maximum near 300 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  // The issuer stopped too: INVALID without a bound, for its lag.
  EXPECT_EQ(wait_exit(pid, std::chrono::seconds(30)), 4);
  const ChildResult check = run_child(launch_of("/usr/bin/python3", {"-c", STALL_CHECK, json}));
  EXPECT_TRUE(check.exited && check.exit_code == 0) << describe(check);
}

// The CPUs this test may run on, in increasing order.
std::vector<int> own_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  // The pid 0 means the calling thread. On failure the list is empty, which the caller treats like
  // a machine with too few CPUs and skips its test.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

TEST(LatencyProgram, ZarnCpusPlacesSeveralServersOverTheList) {
  const std::vector<int> cpus = own_cpus();
  if (cpus.size() < 2) GTEST_SKIP() << "needs two CPUs";
  ScratchDir dir;
  const std::string w = windows_file(dir, 3);
  // The list's second CPU on: every server's model checks its CPUs against
  // the process's mask, not against the CPU the previous model pinned to.
  const std::string list = std::to_string(cpus[0]) + "-" + std::to_string(cpus[1]);
  // Three servers on two listed CPUs, so the list has to be used more than once.
  Launch launch = latency_launch(w, {"--scenario", "server", "--qps", "2000", "--duration-s", "0.3", "--servers", "3"});
  // The later launches change the value through env.back(), so ZARN_CPUS must remain the last
  // entry added.
  launch.env.emplace_back("ZARN_CPUS", list);
  const ChildResult placed = run_child(launch);
  EXPECT_TRUE(ran(placed)) << describe(placed);
  EXPECT_NE(placed.err.find("3 servers x 1 threads"), std::string::npos) << placed.err;
  // With a second CPU in the list the program must not warn. The next launch, on a single CPU,
  // shows the warning does appear when it should.
  EXPECT_EQ(placed.err.find("warning:"), std::string::npos) << placed.err;
  // One CPU for everything: said before the run.
  launch.env.back().second = std::to_string(cpus[0]);
  const ChildResult shared = run_child(launch);
  EXPECT_TRUE(ran(shared)) << describe(shared);
  EXPECT_EQ(shared.err.rfind("warning: the issuer shares CPU " + std::to_string(cpus[0]) + " with a server", 0), 0u)
      << shared.err;
  // A list outside the mask is refused, as the main program refuses it.
  launch.env.back().second = "100000";
  const ChildResult outside = run_child(launch);
  EXPECT_TRUE(outside.exited && outside.exit_code == 1) << describe(outside);
}

TEST(LatencyProgram, InterruptEndsEvenALongGapAtOnce) {
  // 0.05 q/s: the issuer would sleep tens of seconds before the first arrival.
  ScratchDir dir;
  const std::string w = windows_file(dir, 3);
  // At 0.05 q/s the mean gap is 1 / 0.05 = 20 s. The fixed seed gives the same arrival times in
  // each run, so the first gap cannot turn out short by chance.
  const pid_t pid = spawn({"--data", "ETTh1", "--windows", w, "--scenario", "server", "--qps", "0.05", "--duration-s",
                           "600", "--servers", "1", "--seed", "3"},
                          dir.file("err.txt"));
  ASSERT_GT(pid, 0);
  // Gives the child time to start and to reach its wait for the first arrival. A signal sent right
  // after the fork could arrive before the program is ready to handle it.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  // The 3 s limit is much shorter than the gap, so a program that only noticed the signal after
  // its sleep would be killed and give -1. The status is 130 although no query has been measured,
  // not the 4 of an empty run.
  EXPECT_EQ(wait_exit(pid, std::chrono::seconds(3)), 130);
}

// An interrupted search: the cut-short step is no PASS, and both the block
// and the document say the search is partial.
const char* PARTIAL_PEAK_CHECK = R"(
import json, sys
d = json.load(open(sys.argv[1]))
f = d["find_peak"]
assert f["partial"] is True and d["run"]["partial"] is True, (f["partial"], d["run"]["partial"])
assert f["steps"][-1]["outcome"] == "interrupted" and f["steps"][-1]["verdict"] != "PASS", f["steps"][-1]
)";

TEST(LatencyProgram, InterruptedPeakSearchIsPartial) {
  ScratchDir dir;
  const std::string w = windows_file(dir, 3);
  const std::string json = dir.file("peak.json");
  const std::string err = dir.file("err.txt");
  const pid_t pid = spawn({"--data", "ETTh1", "--windows", w, "--scenario", "server", "--find-peak", "--bound-us",
                           "5000", "--qps", "2000", "--duration-s", "1", "--servers", "1", "--json", json},
                          err);
  ASSERT_GT(pid, 0);
  // With steps of 1 s, the search has left its first step by now and is cut off inside a later
  // one. The script then looks at the last step in the document, which must be marked as
  // interrupted.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  EXPECT_EQ(wait_exit(pid, std::chrono::seconds(20)), 130);
  const std::string text = read_file(err);
  EXPECT_NE(text.find("PARTIAL: interrupted"), std::string::npos) << text;
  EXPECT_NE(text.find("find-peak: "), std::string::npos) << text;
  const ChildResult check = run_child(launch_of("/usr/bin/python3", {"-c", PARTIAL_PEAK_CHECK, json}));
  EXPECT_TRUE(check.exited && check.exit_code == 0) << describe(check) << text;
}

}  // namespace
}  // namespace zarn::testing
