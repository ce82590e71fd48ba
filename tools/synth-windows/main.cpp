// zarn-synth-windows N OUT: writes N synthetic input windows (336 x 7
// little-endian floats each) to OUT, the same bytes on every run.
//
// OUT appears only complete: the windows go to a temporary name beside it,
// which is renamed into place at the end and removed on any failure or
// interrupt, so a file of the final name always holds all N windows.

#include <signal.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "synth_windows.hpp"

static_assert(std::endian::native == std::endian::little, "the windows format is little-endian");

namespace {

constexpr std::uint64_t WINDOW_BYTES = zarn::dlinear::INPUT * sizeof(float);

// The temporary file, for the signal handler (a fixed buffer: unlink is all it may do).
char temporary[4096] = "";

void remove_and_die(int signal) {
  if (temporary[0] != '\0') unlink(temporary);
  ::signal(signal, SIG_DFL);
  raise(signal);
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
  const zarn::tool::Arguments args("zarn-synth-windows", "zarn-synth-windows N OUT");
  if (argc != 3) args.refuse("takes a window count and an output file");
  const std::uint64_t n = args.count("N", argv[1], 1, std::numeric_limits<std::uint64_t>::max() / (2 * WINDOW_BYTES));
  const std::string out = argv[2];
  if (out.empty()) args.refuse("OUT is empty");
  const std::uint64_t bytes = n * WINDOW_BYTES;

  struct statvfs fs {};
  if (statvfs(folder_of(out).c_str(), &fs) == 0 && bytes / fs.f_frsize >= static_cast<std::uint64_t>(fs.f_bavail)) {
    args.fail(zarn::tool::grouped(n) + " windows need " + zarn::tool::grouped(bytes) + " bytes; " + folder_of(out) +
              " has " + zarn::tool::grouped(static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize) + " free");
  }
  std::vector<float> windows;
  try {
    windows.resize(n * zarn::dlinear::INPUT);
  } catch (const std::bad_alloc&) {
    args.fail("cannot hold " + zarn::tool::grouped(n) + " windows (" + zarn::tool::grouped(bytes) +
              " bytes) in memory");
  }
  zarn::synth::synth_windows(n, windows.data());

  const std::string partial = out + ".partial-" + std::to_string(getpid());
  if (partial.size() >= sizeof temporary) args.fail(out + ": path too long");
  std::memcpy(temporary, partial.c_str(), partial.size() + 1);
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, remove_and_die);

  std::FILE* file = std::fopen(partial.c_str(), "wb");
  if (file == nullptr) args.fail(out + ": " + std::strerror(errno));
  bool written = std::fwrite(windows.data(), sizeof(float), windows.size(), file) == windows.size();
  const int write_error = errno;
  if (std::fclose(file) != 0) written = false;
  if (!written || std::rename(partial.c_str(), out.c_str()) != 0) {
    const int error = written ? errno : write_error;
    unlink(partial.c_str());
    args.fail(out + ": " + (written ? "cannot rename into place: " : "write failed: ") + std::strerror(error));
  }
  return 0;
}
