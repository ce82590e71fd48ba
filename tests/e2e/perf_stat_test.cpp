// The real client of the control channel: perf stat, started through
// tools/perf-stat, with counters off until the program's "enable\n".

#include <gtest/gtest.h>

#include "e2e_support.hpp"
#include "perf_probe.hpp"

namespace zarn::testing {
namespace {

TEST(HarnessPerfStat, CountsOnlyBetweenEnableAndDisable) {
  if (const auto reason = perf_unusable()) GTEST_SKIP() << *reason;

  ScratchDir dir;
  const std::string w = make_windows(dir, 4);
  Launch launch =
      launch_of(std::string(ZARN_SOURCE_DIR) + "/tools/perf-stat",
                {"-e", "task-clock", "--", program_under_test(), "--data", "ETTh1", "--windows", w, "--repeats", "5"});
  launch.env = {{"PERF", PERF_PATH}};
  const ChildResult result = run_child(launch);
  EXPECT_TRUE(result.exited && result.exit_code == 0) << describe(result);

  // perf announces each state change; the program's report line follows the
  // second one, and the counter saw the enabled interval.
  const auto lines = lines_of(result.err);
  std::vector<std::string> states;
  std::string report;
  bool counted = false;
  for (const auto& line : lines) {
    if (line == "Events disabled\n" || line == "Events enabled\n") states.push_back(line);
    if (line.starts_with("zarn-dlinear ")) {
      report = line;
      EXPECT_EQ(states.size(), 3u) << result.err;
    }
    if (line.find("task-clock") != std::string::npos) {
      counted = line.find("<not counted>") == std::string::npos;
    }
  }
  EXPECT_EQ(states, (std::vector<std::string>{"Events disabled\n", "Events enabled\n", "Events disabled\n"}))
      << result.err;
  EXPECT_TRUE(is_report_line(report, "ETTh1", 4, 1, 5)) << result.err;
  EXPECT_TRUE(counted) << result.err;
}

}  // namespace
}  // namespace zarn::testing
