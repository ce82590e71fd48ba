// A stand-in model for end-to-end runs of the harness: the DLinear program's
// name, dataset names and window sizes, with a trivial forecast
// y[w][i] = x[w][i] + x[w][i + 672] that tests can recompute exactly.
//
// Environment switches, all optional:
//   FAKE_MODEL_LOG=path          append "factory NAME THREADS", the targets of
//                                descriptors 0-2, and one "predict X Y HASH" line per
//                                call (HASH: FNV-1a of the input bytes, in hex)
//   FAKE_MODEL_FAILURE=text      the factory refuses with this failure text
//   FAKE_MODEL_PARTIAL=1         predict fills only the first half of each forecast
//   FAKE_MODEL_NEW_BYTES=N       the factory asks operator new[] for N bytes

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/src/lib/run.hpp"

namespace {

constexpr std::uint64_t INPUT = 2352;
constexpr std::uint64_t OUTPUT = 672;
constexpr std::array<std::string_view, 4> DATASETS{"ETTh1", "ETTh2", "ETTm1", "ETTm2"};

void log_line(const std::string& line) {
  const char* path = std::getenv("FAKE_MODEL_LOG");
  if (path == nullptr) return;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  const std::string text = line + "\n";
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
  ::close(fd);
}

std::string descriptor_target(int fd) {
  char target[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
  return length < 0 ? "closed" : std::string(target, static_cast<std::size_t>(length));
}

std::string fnv1a_hex(std::span<const std::byte> bytes) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (std::byte b : bytes) hash = (hash ^ static_cast<std::uint8_t>(b)) * 0x100000001b3u;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

class FakePredictor final : public zarn::Predictor {
 public:
  explicit FakePredictor(bool partial) : partial_(partial) {}

  void predict(std::span<const float> x, std::span<float> y) const override {
    log_line("predict " + std::to_string(x.size()) + " " + std::to_string(y.size()) + " " +
             fnv1a_hex(std::as_bytes(x)));
    const std::size_t windows = x.size() / INPUT;
    const std::size_t filled = partial_ ? OUTPUT / 2 : OUTPUT;
    for (std::size_t w = 0; w < windows; ++w) {
      for (std::size_t i = 0; i < filled; ++i) {
        y[w * OUTPUT + i] = x[w * INPUT + i] + x[w * INPUT + i + OUTPUT];
      }
    }
  }

 private:
  bool partial_;
};

char* volatile kept_allocation = nullptr;

zarn::FactoryResult fake_factory(std::string_view name, std::uint64_t threads) {
  log_line("factory " + std::string(name) + " " + std::to_string(threads));
  log_line("fds " + descriptor_target(0) + " " + descriptor_target(1) + " " + descriptor_target(2));
  if (const char* bytes = std::getenv("FAKE_MODEL_NEW_BYTES")) {
    kept_allocation = new char[std::strtoull(bytes, nullptr, 10)];
    kept_allocation[0] = 1;
  }
  if (const char* failure = std::getenv("FAKE_MODEL_FAILURE")) return {nullptr, failure};
  for (std::string_view dataset : DATASETS) {
    if (same_ignoring_case(dataset, name)) {
      return {std::make_unique<FakePredictor>(std::getenv("FAKE_MODEL_PARTIAL") != nullptr), {}};
    }
  }
  return {};
}

}  // namespace

int main() {
  const zarn::ModelSpec spec{
      .name = "zarn-dlinear",
      .datasets = DATASETS,
      .factory = fake_factory,
      .input_len = INPUT,
      .output_len = OUTPUT,
  };
  zarn::run(spec);
}
