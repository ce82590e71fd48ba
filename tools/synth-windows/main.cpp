// zarn-synth-windows N OUT: writes N synthetic input windows (336 x 7
// little-endian floats each) to OUT, the same bytes on every run.

#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "synth_windows.hpp"

static_assert(std::endian::native == std::endian::little, "the windows format is little-endian");

int main(int argc, char** argv) {
  std::size_t n = 0;
  const std::string_view count = argc == 3 ? argv[1] : "";
  const auto parsed = std::from_chars(count.data(), count.data() + count.size(), n);
  if (argc != 3 || count.empty() || parsed.ec != std::errc() || parsed.ptr != count.data() + count.size()) {
    std::fprintf(stderr, "usage: zarn-synth-windows N OUT\n");
    return 2;
  }
  std::vector<float> windows(n * zarn::dlinear::INPUT);
  zarn::synth::synth_windows(n, windows.data());
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "zarn-synth-windows: %s: %s\n", argv[2], std::strerror(errno));
    return 1;
  }
  const bool written = std::fwrite(windows.data(), sizeof(float), windows.size(), out) == windows.size();
  if (std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "zarn-synth-windows: %s: write failed\n", argv[2]);
    return 1;
  }
  return 0;
}
