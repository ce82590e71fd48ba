// Fault injection for a test-only copy of the program (zarn-dlinear-faults):
// the same entry point and libraries, plus this object, linked with
// --wrap=statx, --wrap=write and --wrap=close so that the harness's own calls
// pass through here. Nothing happens unless a ZARN_FAULT_* variable asks for it.
//
//   ZARN_FAULT_SIGNAL_PERIOD_US=N  SIGALRM every N microseconds from start-up,
//                                  with a handler installed without SA_RESTART:
//                                  every blocking call of every thread may
//                                  return EINTR.
//   ZARN_FAULT_REPORT_FD=N         at exit, "signals COUNT\n" on descriptor N.
//   ZARN_FAULT_SIZE=N              the size query reports N bytes (a pipe can
//                                  then serve as the windows file).
//   ZARN_FAULT_PAUSE_FDS=W,R       after the size query, write one byte on W
//                                  and wait for one byte on R, so that a test
//                                  can change the file between query and read.
//   ZARN_FAULT_STALL_PATH=P        writes to the file P, or
//   ZARN_FAULT_STALL_FD=N          writes to descriptor N, accept
//   ZARN_FAULT_STALL_AFTER=K       K bytes in total (default 0), then 0 per call.
//   ZARN_FAULT_CLOSE_PATH=P        a close of the file P closes it, then
//   ZARN_FAULT_CLOSE_ERRNO=E       fails with errno E (as NFS reports a
//                                  deferred write error, or EINTR).
//
// Signals are process-directed, so the storm reaches the main thread and the
// worker threads alike.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

extern "C" int __real_statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* status);
extern "C" ssize_t __real_write(int fd, const void* data, size_t count);
extern "C" int __real_close(int fd);

namespace {

std::atomic<std::uint64_t> signals_delivered{0};

void count_signal(int) { signals_delivered.fetch_add(1, std::memory_order_relaxed); }

std::optional<long long> number_from_env(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (*end != '\0') std::abort();  // a broken test setting, not a program fault
  return value;
}

struct Settings {
  std::optional<long long> claimed_size;
  int pause_write_fd = -1;
  int pause_read_fd = -1;
  std::optional<std::string> stall_path;
  int stall_fd = -1;
  long long stall_after = 0;
  std::optional<std::string> close_path;
  int close_errno = 0;
  int report_fd = -1;
};
Settings settings;
long long stalled_bytes = 0;

void report_signals() {
  const std::string line = "signals " + std::to_string(signals_delivered.load()) + "\n";
  __real_write(settings.report_fd, line.data(), line.size());
}

void start_signal_storm(long long period_us) {
  struct sigaction action {};
  action.sa_handler = count_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART
  if (::sigaction(SIGALRM, &action, nullptr) != 0) std::abort();
  const itimerval timer{{0, static_cast<suseconds_t>(period_us)}, {0, static_cast<suseconds_t>(period_us)}};
  if (::setitimer(ITIMER_REAL, &timer, nullptr) != 0) std::abort();
}

// After the harness's own start-up (priority 101), before main.
__attribute__((constructor(200))) void install_faults() {
  settings.claimed_size = number_from_env("ZARN_FAULT_SIZE");
  if (const char* pause = std::getenv("ZARN_FAULT_PAUSE_FDS")) {
    if (std::sscanf(pause, "%d,%d", &settings.pause_write_fd, &settings.pause_read_fd) != 2) std::abort();
  }
  if (const char* path = std::getenv("ZARN_FAULT_STALL_PATH")) settings.stall_path = path;
  settings.stall_fd = static_cast<int>(number_from_env("ZARN_FAULT_STALL_FD").value_or(-1));
  settings.stall_after = number_from_env("ZARN_FAULT_STALL_AFTER").value_or(0);
  if (const char* path = std::getenv("ZARN_FAULT_CLOSE_PATH")) settings.close_path = path;
  settings.close_errno = static_cast<int>(number_from_env("ZARN_FAULT_CLOSE_ERRNO").value_or(0));
  settings.report_fd = static_cast<int>(number_from_env("ZARN_FAULT_REPORT_FD").value_or(-1));
  if (settings.report_fd >= 0) std::atexit(report_signals);
  if (auto period = number_from_env("ZARN_FAULT_SIGNAL_PERIOD_US")) start_signal_storm(*period);
}

void wait_for_test() {
  while (__real_write(settings.pause_write_fd, "s", 1) != 1) {
    if (errno != EINTR) std::abort();
  }
  char byte;
  for (;;) {
    const ssize_t got = ::read(settings.pause_read_fd, &byte, 1);
    if (got == 1) return;
    if (got < 0 && errno == EINTR) continue;
    std::abort();
  }
}

// Whether `fd` is open on the file `path`.
bool is_open_on(int fd, const std::optional<std::string>& path) {
  if (!path) return false;
  struct stat target {
  }, opened{};
  return ::stat(path->c_str(), &target) == 0 && ::fstat(fd, &opened) == 0 && target.st_dev == opened.st_dev &&
         target.st_ino == opened.st_ino;
}

bool is_stalled(int fd) { return fd == settings.stall_fd || is_open_on(fd, settings.stall_path); }

}  // namespace

extern "C" int __wrap_statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* status) {
  const int result = __real_statx(dirfd, path, flags, mask, status);
  if (result == 0 && settings.claimed_size) {
    status->stx_size = static_cast<std::uint64_t>(*settings.claimed_size);
    status->stx_mask |= STATX_SIZE;
  }
  if (settings.pause_write_fd >= 0) wait_for_test();
  return result;
}

extern "C" ssize_t __wrap_write(int fd, const void* data, size_t count) {
  if (!is_stalled(fd)) return __real_write(fd, data, count);
  const long long room = settings.stall_after - stalled_bytes;
  if (room <= 0) return 0;
  const ssize_t put = __real_write(fd, data, count < static_cast<size_t>(room) ? count : static_cast<size_t>(room));
  if (put > 0) stalled_bytes += put;
  return put;
}

extern "C" int __wrap_close(int fd) {
  const bool fails = is_open_on(fd, settings.close_path);
  const int result = __real_close(fd);
  if (!fails || result != 0) return result;
  errno = settings.close_errno;
  return -1;
}
