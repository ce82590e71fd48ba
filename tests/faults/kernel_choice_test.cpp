// The kernel the program runs: chosen by ZARN_KERNEL or by what the processor
// offers, every choice giving the same forecast bytes, refusals as one error
// line with status 1; and a small stack, which no kernel frame outgrows.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "dispatch/kernel_choice.hpp"
#include "fault_support.hpp"

namespace zarn::testing {
namespace {

// The kernels the program has, from its own list: those this processor
// runs, or those it does not.
std::vector<std::string> kernels(bool running_here) {
  std::vector<std::string> names;
  for (const dlinear::BatchKernel* kernel : dlinear::batch_kernels()) {
    if (dlinear::runs_here(*kernel) == running_here) names.emplace_back(kernel->name);
  }
  return names;
}

struct ProgramRun {
  ChildResult result;
  std::string forecasts;
};

ProgramRun run_program(const ScratchDir& dir, const std::string& windows, const std::string& threads,
                       std::optional<std::string> kernel, std::optional<rlim_t> stack_limit = std::nullopt) {
  const std::string out = dir.file("out.bin");
  std::filesystem::remove(out);
  Launch launch =
      launch_of(real_program(), {"--data", "ETTm1", "--windows", windows, "--threads", threads, "--out", out});
  launch.env.emplace_back("ZARN_KERNEL", kernel);
  launch.stack_limit = stack_limit;
  ProgramRun run{run_child(launch), ""};
  if (std::filesystem::exists(out)) run.forecasts = read_file(out);
  return run;
}

// What the processor offers, as the refusals list it: the kernels that run.
std::string offered(const ScratchDir& dir, const std::string& windows) {
  const ProgramRun probe = run_program(dir, windows, "1", "no-such-kernel");
  const std::string head = "error: ZARN_KERNEL=no-such-kernel: unknown kernel (this processor offers ";
  if (!probe.result.err.starts_with(head)) return "";
  return probe.result.err.substr(head.size(), probe.result.err.size() - head.size() - 2);
}

TEST(KernelChoice, EveryKernelTheProcessorRunsWritesTheSameBytes) {
  ScratchDir dir;
  const std::string w = dir.write("w.bin", window_bytes(37));
  const ProgramRun portable = run_program(dir, w, "1", "portable");
  ASSERT_TRUE(portable.result.exited && portable.result.exit_code == 0) << describe(portable.result);
  ASSERT_EQ(portable.forecasts.size(), 37 * FORECAST_BYTES);
  for (const std::string& kernel : kernels(true)) {
    for (const char* threads : {"1", "3"}) {
      const ProgramRun run = run_program(dir, w, threads, kernel);
      EXPECT_TRUE(run.result.exited && run.result.exit_code == 0) << kernel << ": " << describe(run.result);
      EXPECT_TRUE(is_report_line(run.result.err, "ETTm1", 37, std::stoull(threads), 1)) << run.result.err;
      EXPECT_TRUE(run.forecasts == portable.forecasts) << kernel << " on " << threads << " threads";
    }
  }
  // Unset and empty both take the widest kernel, with the same bytes.
  for (const std::optional<std::string>& unset : {std::optional<std::string>(), std::optional<std::string>("")}) {
    const ProgramRun run = run_program(dir, w, "2", unset);
    EXPECT_TRUE(run.result.exited && run.result.exit_code == 0) << describe(run.result);
    EXPECT_TRUE(run.forecasts == portable.forecasts);
  }
}

TEST(KernelChoice, UnknownOrUnavailableKernelsAreRefusedOnceTheWindowsAreRead) {
  ScratchDir dir;
  const std::string w = dir.write("w.bin", window_bytes(2));
  const std::string runs = offered(dir, w);
  ASSERT_NE(runs, "");
  // The value as printed: control bytes, C1 controls and bytes that are not
  // UTF-8 escaped, other text as it is.
  const struct {
    std::string value, printed;
  } bad_names[] = {
      {"AVX2", "AVX2"},
      {"avx", "avx"},
      {"sse3", "sse3"},
      {" avx2", " avx2"},
      {"\xff\xfe"
       "avx2",
       "\\xff\\xfeavx2"},
      {"avx2\xc3", "avx2\\xc3"},
      {"\xc2\x9b"
       "2J\x1b[0m",
       "\\xc2\\x9b2J\\x1b[0m"},
      {"\xc3\xa9vx2 \xe6\x95\xb0", "\xc3\xa9vx2 \xe6\x95\xb0"},
  };
  for (const auto& bad : bad_names) {
    const ProgramRun run = run_program(dir, w, "2", bad.value);
    EXPECT_TRUE(run.result.exited && run.result.exit_code == 1) << describe(run.result);
    EXPECT_EQ(run.result.err,
              "error: ZARN_KERNEL=" + bad.printed + ": unknown kernel (this processor offers " + runs + ")\n");
    EXPECT_EQ(run.forecasts, "");
  }
  for (const std::string& kernel : kernels(false)) {
    const ProgramRun run = run_program(dir, w, "1", kernel);
    EXPECT_TRUE(run.result.exited && run.result.exit_code == 1) << describe(run.result);
    EXPECT_EQ(run.result.err,
              "error: ZARN_KERNEL=" + kernel + ": this processor cannot run it (it offers " + runs + ")\n");
  }
  // A bad windows file is reported first, a bad dataset name before the kernel.
  const ProgramRun missing = run_program(dir, dir.file("missing.bin"), "1", "avx1024");
  EXPECT_EQ(missing.result.err, "error: " + dir.file("missing.bin") + ": No such file or directory (os error 2)\n");
  Launch bad_name = launch_of(real_program(), {"--data", "ETTh3", "--windows", w});
  bad_name.env.emplace_back("ZARN_KERNEL", "avx1024");
  EXPECT_EQ(run_child(bad_name).err, "error: unknown dataset ETTh3 (expected one of ETTh1, ETTh2, ETTm1, ETTm2)\n");
}

// A 128 KiB stack limit is also the stack size of every new thread: kernel
// scratch on a stack would overrun it (or jump its guard page into a
// neighbour's stack); allocated per thread it cannot.
TEST(KernelChoice, SmallStacksGiveTheSameBytesOnEveryKernel) {
  ScratchDir dir;
  const std::string w = dir.write("w.bin", window_bytes(41));
  const ProgramRun quiet = run_program(dir, w, "1", std::nullopt);
  ASSERT_EQ(quiet.forecasts.size(), 41 * FORECAST_BYTES) << describe(quiet.result);
  const std::string& reference = quiet.forecasts;
  for (const std::string& kernel : kernels(true)) {
    for (const char* threads : {"1", "2", "8"}) {
      const ProgramRun run = run_program(dir, w, threads, kernel, 128 * 1024);
      EXPECT_TRUE(run.result.exited && run.result.exit_code == 0)
          << kernel << ", " << threads << " threads: " << describe(run.result);
      EXPECT_TRUE(run.forecasts == reference) << kernel << ", " << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace zarn::testing
