// Checks a forecast file against the scalar reference forward pass, bit for
// bit, on a spread of windows (always the first and the last):
//
//   zarn-reference-forecast DATASET WINDOWS_FILE FORECAST_FILE [SAMPLES]
//
// Prints "reference: K of N windows identical" and exits 0, or names the first
// differing window and float and exits 1; 2 on bad arguments or files.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "model/registry.hpp"
#include "modules/dataset_modules.hpp"
#include "reference/reference_scalar.hpp"

namespace {

using namespace zarn::dlinear;

// find_dataset only returns values of the list, which index the table.
const Tables& tables_of(Dataset dataset) { return TABLES_OF_DATASET.at(static_cast<std::size_t>(dataset)); }

class FloatFile {
 public:
  explicit FloatFile(const char* path) : in_(path, std::ios::binary) {
    if (!in_) {
      std::fprintf(stderr, "zarn-reference-forecast: cannot open %s\n", path);
      std::exit(2);
    }
    in_.seekg(0, std::ios::end);
    floats_ = static_cast<std::size_t>(in_.tellg()) / sizeof(float);
  }
  std::size_t floats() const { return floats_; }
  // Only the sampled windows are read, so files of any size are cheap.
  std::vector<float> window(std::size_t index, std::size_t length) {
    std::vector<float> values(length);
    in_.seekg(static_cast<std::streamoff>(index * length * sizeof(float)));
    in_.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(length * sizeof(float)));
    return values;
  }

 private:
  std::ifstream in_;
  std::size_t floats_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const zarn::tool::Arguments args("zarn-reference-forecast",
                                   "zarn-reference-forecast DATASET WINDOWS_FILE FORECAST_FILE [SAMPLES=16]");
  if (argc < 4 || argc > 5) args.refuse("takes a dataset, two files and an optional sample count");
  const auto dataset = find_dataset(argv[1]);
  if (!dataset) args.refuse(std::string("unknown dataset \"") + argv[1] + "\"");
  const std::uint64_t asked = argc == 5 ? args.count("SAMPLES", argv[4], 1, UINT64_MAX) : 16;
  FloatFile x(argv[2]);
  FloatFile y(argv[3]);
  const std::size_t n = x.floats() / INPUT;
  if (n == 0 || x.floats() != n * INPUT || y.floats() != n * OUTPUT) {
    std::fprintf(stderr, "zarn-reference-forecast: %zu input floats and %zu forecast floats do not pair up\n",
                 x.floats(), y.floats());
    return 2;
  }
  const std::size_t samples = std::min<std::size_t>(n, asked);
  std::vector<float> expected(OUTPUT);
  for (std::size_t k = 0; k < samples; ++k) {
    const std::size_t w = samples == 1 ? 0 : k * (n - 1) / (samples - 1);
    forward_reference_scalar(tables_of(*dataset), x.window(w, INPUT).data(), expected.data());
    const std::vector<float> written = y.window(w, OUTPUT);
    for (std::size_t i = 0; i < OUTPUT; ++i) {
      if (std::memcmp(&expected[i], &written[i], sizeof(float)) != 0) {
        std::uint32_t want, got;
        std::memcpy(&want, &expected[i], 4);
        std::memcpy(&got, &written[i], 4);
        std::printf("reference: window %zu float %zu differs: reference 0x%08X, file 0x%08X\n", w, i, want, got);
        return 1;
      }
    }
  }
  std::printf("reference: %zu of %zu windows identical\n", samples, n);
  return 0;
}
