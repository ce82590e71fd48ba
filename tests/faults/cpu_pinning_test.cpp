// ZARN_CPUS: a run pinned to a CPU list writes the bytes of an unpinned one;
// a list that is malformed or names a CPU outside the process's affinity mask
// is refused with status 1 and one error line, once the windows are read.

#include <gtest/gtest.h>
#include <sched.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "fault_support.hpp"

namespace zarn::testing {
namespace {

struct ProgramRun {
  ChildResult result;
  std::string forecasts;
};

ProgramRun run_program(const ScratchDir& dir, const std::string& windows, const std::string& threads,
                       std::optional<std::string> cpus) {
  const std::string out = dir.file("out.bin");
  std::filesystem::remove(out);
  Launch launch =
      launch_of(real_program(), {"--data", "ETTh1", "--windows", windows, "--threads", threads, "--out", out});
  launch.env.emplace_back("ZARN_CPUS", cpus);
  ProgramRun run{run_child(launch), ""};
  if (std::filesystem::exists(out)) run.forecasts = read_file(out);
  return run;
}

// The kernel's own account of the mask, which the child inherits: "3-5".
std::string allowed_list() {
  std::ifstream status("/proc/self/status");
  const std::string key = "Cpus_allowed_list:\t";
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key)) return line.substr(key.size());
  }
  return "";
}

// The first CPU from `from` on that the mask leaves out: on a mask with gaps
// (taskset -c 0-5,14) a range from the first CPU meets a gap before its end.
std::string first_outside(std::size_t from) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) != 0) return "";
  std::size_t cpu = from;
  while (cpu < CPU_SETSIZE && CPU_ISSET(cpu, &mask)) ++cpu;
  return std::to_string(cpu);
}

std::string first_cpu(const std::string& list) { return list.substr(0, list.find_first_of("-,")); }
std::string last_cpu(const std::string& list) { return list.substr(list.find_last_of("-,") + 1); }

TEST(CpuPinning, APinnedRunWritesTheBytesOfAnUnpinnedOne) {
  ScratchDir dir;
  const std::string w = dir.write("w.bin", window_bytes(29));
  const std::string allowed = allowed_list();
  ASSERT_NE(allowed, "");
  const std::string first = first_cpu(allowed), last = last_cpu(allowed);
  for (const char* threads : {"1", "4"}) {
    const ProgramRun unpinned = run_program(dir, w, threads, std::nullopt);
    ASSERT_TRUE(unpinned.result.exited && unpinned.result.exit_code == 0) << describe(unpinned.result);
    ASSERT_EQ(unpinned.forecasts.size(), 29 * FORECAST_BYTES);
    for (const std::string& cpus :
         {std::string(""), first, first + "," + last, allowed, last + "," + first + "-" + first}) {
      const ProgramRun pinned = run_program(dir, w, threads, cpus);
      EXPECT_TRUE(pinned.result.exited && pinned.result.exit_code == 0) << cpus << ": " << describe(pinned.result);
      EXPECT_TRUE(is_report_line(pinned.result.err, "ETTh1", 29, std::stoull(threads), 1)) << pinned.result.err;
      EXPECT_TRUE(pinned.forecasts == unpinned.forecasts) << "ZARN_CPUS=" << cpus << ", " << threads << " threads";
    }
  }
}

TEST(CpuPinning, ListsThatCannotBeUsedAreRefusedOnceTheWindowsAreRead) {
  ScratchDir dir;
  const std::string w = dir.write("w.bin", window_bytes(2));
  const std::string allowed = allowed_list();
  const std::string beyond = std::to_string(std::stoull(last_cpu(allowed)) + 1);
  const std::string not_a_list = ": not a CPU list (expected CPU numbers and ranges such as 0-7,16)\n";
  const std::string outside = " is outside this process's affinity mask (" + allowed + ")\n";
  // The value as printed: control bytes and bytes that are not UTF-8 escaped.
  const struct {
    std::string value, line;
  } refusals[] = {
      {"1,", "error: ZARN_CPUS=1," + not_a_list},
      {"-1", "error: ZARN_CPUS=-1" + not_a_list},
      {" 0", "error: ZARN_CPUS= 0" + not_a_list},
      {"2-1", "error: ZARN_CPUS=2-1" + not_a_list},
      {"\x1b[31m0\xff", "error: ZARN_CPUS=\\x1b[31m0\\xff" + not_a_list},
      {beyond, "error: ZARN_CPUS=" + beyond + ": CPU " + beyond + outside},
      {first_cpu(allowed) + "-" + beyond, "error: ZARN_CPUS=" + first_cpu(allowed) + "-" + beyond + ": CPU " +
                                              first_outside(std::stoull(first_cpu(allowed))) + outside},
      {"99999999999999999999", "error: ZARN_CPUS=99999999999999999999" + not_a_list},
  };
  for (const auto& refusal : refusals) {
    for (const char* threads : {"1", "3"}) {
      const ProgramRun run = run_program(dir, w, threads, refusal.value);
      EXPECT_TRUE(run.result.exited && run.result.exit_code == 1) << describe(run.result);
      EXPECT_EQ(run.result.err, refusal.line);
      EXPECT_EQ(run.forecasts, "");
    }
  }
  // A bad windows file is reported first.
  const ProgramRun missing = run_program(dir, dir.file("missing.bin"), "2", "x");
  EXPECT_EQ(missing.result.err, "error: " + dir.file("missing.bin") + ": No such file or directory (os error 2)\n");
}

}  // namespace
}  // namespace zarn::testing
