// zarn-synth-windows N OUT [--shape L C | --model FILE]: writes N synthetic
// input windows (336 x 7 little-endian floats each, or L x C, or the model
// file's L x C) to OUT, the same bytes on every run.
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
#include "model_file/model_file.hpp"
#include "synth_windows.hpp"

static_assert(std::endian::native == std::endian::little, "the windows format is little-endian");

namespace {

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

struct WindowShape {
  std::uint64_t seq_len = zarn::dlinear::SEQ_LEN;
  std::uint64_t channels = zarn::dlinear::CHANNELS;
};

// The shape the arguments after N OUT name: none (the built-in models'),
// --shape L C, or --model FILE (that model's).
WindowShape shape_of(const zarn::tool::Arguments& args, int argc, char** argv) {
  constexpr std::uint64_t LIMIT = std::uint64_t{1} << 24;
  WindowShape shape;
  const std::string_view option = argc > 3 ? argv[3] : "";
  if (argc == 3) return shape;
  if (option == "--shape" && argc == 6) {
    shape.seq_len = args.count("L", argv[4], 1, LIMIT);
    shape.channels = args.count("C", argv[5], 1, LIMIT);
    return shape;
  }
  if (option == "--model" && argc == 5) {
    auto read = zarn::dlinear::read_model_file(argv[4]);
    if (auto* failure = std::get_if<std::string>(&read)) args.fail(*failure);
    const auto& model = std::get<zarn::dlinear::LoadedModel>(read);
    shape.seq_len = model.shape().seq_len;
    shape.channels = model.shape().channels;
    if (shape.seq_len > LIMIT || shape.channels > LIMIT) args.fail(std::string(argv[4]) + ": windows too large");
    return shape;
  }
  args.refuse("takes a window count, an output file and optionally --shape L C or --model FILE");
}

}  // namespace

int main(int argc, char** argv) {
  const zarn::tool::Arguments args("zarn-synth-windows", "zarn-synth-windows N OUT [--shape L C | --model FILE]");
  if (argc < 3) args.refuse("takes a window count and an output file");
  const WindowShape shape = shape_of(args, argc, argv);
  const std::uint64_t window_bytes = shape.seq_len * shape.channels * sizeof(float);
  const std::uint64_t n = args.count("N", argv[1], 1, std::numeric_limits<std::uint64_t>::max() / (2 * window_bytes));
  const std::string out = argv[2];
  if (out.empty()) args.refuse("OUT is empty");
  const std::uint64_t bytes = n * window_bytes;

  struct statvfs fs {};
  if (statvfs(folder_of(out).c_str(), &fs) == 0 && bytes / fs.f_frsize >= static_cast<std::uint64_t>(fs.f_bavail)) {
    args.fail(zarn::tool::grouped(n) + " windows need " + zarn::tool::grouped(bytes) + " bytes; " + folder_of(out) +
              " has " + zarn::tool::grouped(static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize) + " free");
  }
  std::vector<float> windows;
  try {
    windows.resize(n * shape.seq_len * shape.channels);
  } catch (const std::bad_alloc&) {
    args.fail("cannot hold " + zarn::tool::grouped(n) + " windows (" + zarn::tool::grouped(bytes) +
              " bytes) in memory");
  }
  zarn::synth::synth_windows(n, shape.seq_len, shape.channels, windows.data());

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
