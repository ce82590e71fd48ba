#include "cli/src/lib/startup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace zarn {
namespace {

int captured_count = 0;
char** captured_vector = nullptr;

// A closed standard descriptor would otherwise be handed out by the first open,
// and the windows file or the forecast file would then receive messages meant
// for standard error.
void reopen_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    int opened;
    do {
      opened = ::open("/dev/null", O_RDWR);
    } while (opened == -1 && errno == EINTR);
    // Descriptors are allocated lowest first, so the open fills the gap at fd.
    if (opened != fd) std::abort();
  }
}

// glibc calls the entries of .init_array with (argc, argv, envp), which gives
// the harness the exact argument bytes without relying on main passing them on.
// Priority 101 is the earliest one available to programs: nothing else of the
// process runs with a closed standard descriptor or a fatal SIGPIPE.
__attribute__((constructor(101))) void start_up(int argc, char** argv, char**) {
  reopen_closed_standard_descriptors();
  std::signal(SIGPIPE, SIG_IGN);
  captured_count = argc;
  captured_vector = argv;
}

}  // namespace

std::span<char* const> process_arguments() {
  if (captured_vector == nullptr || captured_count <= 0) return {};
  std::size_t count = 0;
  while (count < static_cast<std::size_t>(captured_count) && captured_vector[count] != nullptr) {
    ++count;
  }
  return {captured_vector, count};
}

}  // namespace zarn
