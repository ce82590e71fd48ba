// The real client of the control channel: perf stat, started through
// tools/perf-stat, with counters off until the program's "enable\n".

#include <gtest/gtest.h>

#include <unistd.h>

#include "e2e_support.hpp"

namespace zarn::testing {
namespace {

TEST(HarnessPerfStat, CountsOnlyBetweenEnableAndDisable) {
  const char* perf = "/usr/bin/perf";
  if (::access(perf, X_OK) != 0) GTEST_SKIP() << "perf is not installed at " << perf;
  Launch probe = launch_of(perf, {"stat", "-e", "task-clock", "--", "/bin/true"});
  const ChildResult probed = run_child(probe);
  if (!probed.exited || probed.exit_code != 0) {
    GTEST_SKIP() << "perf stat refuses to count here: " << probed.err;
  }

  ScratchDir dir;
  const std::string w = make_windows(dir, 4);
  Launch launch = launch_of(std::string(ZARN_SOURCE_DIR) + "/tools/perf-stat",
                          {"-e", "task-clock", "--", program_under_test(), "--data", "ETTh1",
                           "--windows", w, "--repeats", "5"});
  launch.env = {{"PERF", perf}};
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
  EXPECT_EQ(states, (std::vector<std::string>{"Events disabled\n", "Events enabled\n",
                                               "Events disabled\n"}))
      << result.err;
  EXPECT_TRUE(is_report_line(report, "ETTh1", 4, 1, 5)) << result.err;
  EXPECT_TRUE(counted) << result.err;
}

}  // namespace
}  // namespace zarn::testing
