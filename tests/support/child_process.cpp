/*
 * Runs a program in a forked child and gathers its output and its exit code or killing signal
 * under one deadline. run_child builds the argument and environment arrays first, then forks;
 * become_child wires descriptors and limits and calls execve, while the parent polls two pipes
 * through drain until both reach end of file and then reaps the child. Setup failures in the
 * parent throw, whereas those in the child show up as exit code 126 for descriptors or 127 for
 * execve.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace zarn::testing {
namespace {

bool removed_by_default(std::string_view entry) {
  return entry.starts_with("ZARN_PERF_") || entry.starts_with("FAKE_MODEL_");
}

std::vector<std::string> child_environment(const Launch& launch) {
  auto changed = [&](std::string_view entry) {
    for (const auto& change : launch.env) {
      // The "=" keeps the match to whole names: a change of HOME drops "HOME=/root" but keeps
      // "HOMEDIR=/x".
      if (entry.starts_with(change.first + "=")) return true;
    }
    return false;
  };
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (!removed_by_default(entry) && !changed(entry)) entries.emplace_back(entry);
  }
  // The last change of a name wins.
  for (std::size_t i = 0; i < launch.env.size(); ++i) {
    // With {A, "1"} then {A, nullopt}, the first is superseded and the second has no value, so A
    // ends up absent from the child.
    bool superseded = false;
    for (std::size_t k = i + 1; k < launch.env.size(); ++k) {
      if (launch.env[k].first == launch.env[i].first) superseded = true;
    }
    if (!superseded && launch.env[i].second) {
      entries.push_back(launch.env[i].first + "=" + *launch.env[i].second);
    }
  }
  return entries;
}

// The result points into `texts`, so those strings must stay alive and unchanged until execve; the
// trailing null ends the array.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

void make_pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
}

// Between fork and exec only async-signal-safe calls.
[[noreturn]] void become_child(const Launch& launch, int null_fd, int out_fd, int err_fd, char* const* argv,
                               char* const* envp) {
  // Park every source above the target range first, so that moving one onto
  // its target never clobbers another source.
  int moved[64];
  int count = 0;
  for (const auto& [source, target] : launch.pass_fds) {
    moved[count++] = ::fcntl(source, F_DUPFD_CLOEXEC, 500);
  }
  if (::dup2(null_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) ::_exit(126);
  for (int i = 0; i < count; ++i) {
    if (::dup2(moved[i], launch.pass_fds[i].second) < 0) ::_exit(126);
  }
  // Closing comes after all the moves, so a descriptor listed here ends up closed even if it was
  // just set up.
  for (int fd : launch.close_fds) ::close(fd);
  rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  if (launch.address_space_limit) {
    rlimit limit{*launch.address_space_limit, *launch.address_space_limit};
    ::setrlimit(RLIMIT_AS, &limit);
  }
  if (launch.stack_limit) {
    rlimit limit{*launch.stack_limit, *launch.stack_limit};
    ::setrlimit(RLIMIT_STACK, &limit);
  }
  // Start from default signal handling whatever the test process did, so the
  // program has to make its own settings.
  ::signal(SIGPIPE, SIG_DFL);
  // execve keeps the signal mask, so signals blocked in the forking thread would otherwise stay
  // blocked in the program.
  sigset_t nothing;
  sigemptyset(&nothing);
  ::sigprocmask(SIG_SETMASK, &nothing, nullptr);
  ::execve(launch.program.c_str(), argv, envp);
  ::_exit(127);
}

void drain(int& fd, std::string& into) {
  char buffer[65536];
  ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got > 0) {
    into.append(buffer, static_cast<std::size_t>(got));
  } else if (got == 0 || errno != EINTR) {
    ::close(fd);
    // -1 retires this stream: poll skips negative descriptors, and the caller's loop stops once
    // both are -1.
    fd = -1;
  }
}

}  // namespace

ChildResult run_child(const Launch& launch) {
  // become_child keeps the duplicates in a fixed array of 64, since it must not allocate after the
  // fork.
  if (launch.pass_fds.size() > 64) throw std::invalid_argument("too many descriptors");
  std::vector<std::string> arg_texts;
  arg_texts.push_back(launch.argv0.value_or(launch.program));
  for (const auto& arg : launch.args) arg_texts.push_back(arg);
  std::vector<std::string> env_texts = child_environment(launch);
  std::vector<char*> argv = pointers(arg_texts);
  std::vector<char*> envp = pointers(env_texts);

  int out_pipe[2];
  int err_pipe[2];
  make_pipe(out_pipe);
  make_pipe(err_pipe);
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  // With stderr_fd set, the capture pipe still exists but the program never gets its write end, so
  // it reaches end of file at exec and `err` stays empty.
  const int err_target = launch.stderr_fd.value_or(err_pipe[1]);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) become_child(launch, null_fd, out_pipe[1], err_target, argv.data(), envp.data());

  ::close(null_fd);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ChildResult result;
  int out_fd = out_pipe[0];
  int err_fd = err_pipe[0];
  const auto deadline = std::chrono::steady_clock::now() + launch.timeout;
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd watched[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    const int ready = ::poll(watched, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    // Any event counts, as a hang-up can arrive without POLLIN and it takes a read returning 0 to
    // retire the descriptor.
    if (out_fd >= 0 && watched[0].revents != 0) drain(out_fd, result.out);
    if (err_fd >= 0 && watched[1].revents != 0) drain(err_fd, result.err);
  }
  if (out_fd >= 0) ::close(out_fd);
  if (err_fd >= 0) ::close(err_fd);

  // A child may close its output early and go on running: the deadline holds
  // for the wait as well.
  int status = 0;
  for (;;) {
    // After a timeout kill the wait may block, since SIGKILL cannot be ignored; before it, WNOHANG
    // keeps the deadline checked about every millisecond.
    const pid_t done = ::waitpid(pid, &status, result.timed_out ? 0 : WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
    if (done == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        result.timed_out = true;
        ::kill(pid, SIGKILL);
      } else {
        ::usleep(1000);
      }
    }
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

Launch launch_of(const std::string& program, std::vector<std::string> args) {
  Launch launch;
  launch.program = program;
  launch.args = std::move(args);
  return launch;
}

// A run killed at the deadline reads "timed out, signal 9; stderr: [...]".
std::string describe(const ChildResult& result) {
  std::string text = result.timed_out ? "timed out, " : "";
  text += result.exited ? "exit " + std::to_string(result.exit_code) : "signal " + std::to_string(result.signal);
  return text + "; stderr: [" + result.err + "]";
}

}  // namespace zarn::testing
