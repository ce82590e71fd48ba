// perf stat, started through tools/perf-stat, killed while the program runs
// its timed loop. The program must not outlive perf in a blocked wait: with
// perf gone, nobody reads the control channel and nobody can answer on the
// acknowledgement channel, and the program has to see both.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "fault_support.hpp"
#include "perf_probe.hpp"

namespace zarn::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Orphaned descendants are handed to this process instead of init, so that
// the test can collect the program's exit status after perf's death.
class SubreaperScope {
 public:
  SubreaperScope() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~SubreaperScope() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

// The fields of a /proc/PID/stat file after "pid (comm)", from field 3
// (state) on; comm may hold spaces and parentheses. Nothing once it is gone.
std::optional<std::istringstream> stat_fields(const std::filesystem::path& stat_file) {
  std::ifstream stat(stat_file);
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  const auto after_name = line.rfind(')');
  if (after_name == std::string::npos) return std::nullopt;
  return std::istringstream(line.substr(after_name + 1));
}

// The processes of process group `group` whose executable is `executable`.
std::vector<pid_t> processes_running(const std::filesystem::path& executable, pid_t group) {
  std::vector<pid_t> found;
  const auto wanted = std::filesystem::canonical(executable);
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    const auto running = std::filesystem::read_symlink(entry.path() / "exe", error);
    if (error || running != wanted) continue;
    auto fields = stat_fields(entry.path() / "stat");
    if (!fields) continue;
    char state;
    pid_t parent, process_group;
    if (*fields >> state >> parent >> process_group && process_group == group) {
      found.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return found;
}

// The CPU time `pid` has used, in clock ticks (utime + stime of
// /proc/PID/stat); nothing once it is gone.
std::optional<long> cpu_ticks(pid_t pid) {
  auto fields = stat_fields("/proc/" + std::to_string(pid) + "/stat");
  if (!fields) return std::nullopt;
  // Fields 3 to 13 (state .. cmajflt), then utime and stime.
  std::string skipped;
  for (int i = 3; i <= 13; ++i) *fields >> skipped;
  long user = 0, system = 0;
  if (!(*fields >> user >> system)) return std::nullopt;
  return user + system;
}

// Appends what arrives on `fd` to `text` until `done(text)`, end of file or
// the deadline. Whether `done` was reached.
template <typename Done>
bool read_until(int fd, std::string& text, Done done, Clock::time_point deadline) {
  char buffer[4096];
  while (!done(text)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) return false;
    pollfd watched{fd, POLLIN, 0};
    if (::poll(&watched, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return done(text);
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

// Waits for `pid` (a child, or an orphan about to become one) until the
// deadline; its wait status, or nothing at the deadline.
std::optional<int> wait_until(pid_t pid, Clock::time_point deadline) {
  while (Clock::now() < deadline) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    // ECHILD: not reparented to this process yet.
    if (done < 0 && errno != EINTR && errno != ECHILD) return std::nullopt;
    std::this_thread::sleep_for(2ms);
  }
  return std::nullopt;
}

TEST(PerfKilled, MidRunTheProgramEndsWithAControlError) {
  if (const auto reason = perf_unusable()) GTEST_SKIP() << *reason;
  ScratchDir dir;
  // Several seconds of timed loop in the release build, so that the kill
  // lands well inside it: 30,000 windows ran in 0.3 s on a Zen 3 core and a
  // loaded machine then landed the kill after the loop, and so did 90,000
  // windows (about 1.8 s alone) once in a CI run with every core busy.
  const std::string w = dir.write("w.bin", window_bytes(300));
  const std::string out = dir.file("out.bin");
  const std::vector<std::string> args = {
      ZARN_PERF_STAT_PATH, "-e", "task-clock", "--", real_program(), "--data", "ETTh1",
      "--windows",         w,    "--out",      out,  "--repeats",    "1000"};
  SubreaperScope subreaper;
  Pipe err;
  const pid_t tool = ::fork();
  ASSERT_GE(tool, 0);
  if (tool == 0) {
    // A process group of its own, so that whatever is left can be killed at once.
    ::setpgid(0, 0);
    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(err.write_end(), 2) < 0) ::_exit(126);
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::setenv("PERF", PERF_PATH, 1);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::setpgid(tool, tool);
  err.close_write_end();
  auto kill_everything = [&] {
    ::kill(-tool, SIGKILL);
    ::waitpid(tool, nullptr, 0);
  };

  std::string printed;
  const bool enabled = read_until(
      err.read_end(), printed,
      [](const std::string& text) { return text.find("Events enabled\n") != std::string::npos; }, Clock::now() + 30s);
  const auto perfs = processes_running(PERF_PATH, tool);
  const auto programs = processes_running(real_program(), tool);
  if (!enabled || perfs.size() != 1 || programs.size() != 1) {
    kill_everything();
    FAIL() << "no single perf and program in their timed loop; stderr: [" << printed << "]";
  }

  // perf prints "Events enabled" before it acknowledges "enable": killed in
  // between, it leaves the program without its acknowledgement, not in its
  // loop. Blocked on that read the program uses no CPU; once it computes, it
  // is in the loop, seconds from its end.
  const std::optional<long> waiting = cpu_ticks(programs[0]);
  auto computing = [&] {
    const std::optional<long> now = cpu_ticks(programs[0]);
    return waiting && now && *now >= *waiting + 3;
  };
  const auto computing_by = Clock::now() + 30s;
  while (!computing() && Clock::now() < computing_by) std::this_thread::sleep_for(2ms);
  if (!computing()) {
    kill_everything();
    FAIL() << "the program did not start computing after perf enabled its events; stderr: [" << printed << "]";
  }
  ASSERT_EQ(::kill(perfs[0], SIGKILL), 0);
  const auto status = wait_until(programs[0], Clock::now() + 60s);
  if (!status) {
    kill_everything();
    ::waitpid(programs[0], nullptr, 0);  // an orphan of this process by now
    FAIL() << "the program was still running 60 s after perf's death; stderr: [" << printed << "]";
  }
  read_until(
      err.read_end(), printed, [](const std::string&) { return false; }, Clock::now() + 10s);
  kill_everything();

  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "wait status " << *status;
  // The loop ran on, then "disable\n" found no reader.
  EXPECT_TRUE(printed.ends_with("Events enabled\nerror: perf control: Broken pipe (os error 32)\n")) << printed;
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace zarn::testing
