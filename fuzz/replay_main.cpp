// Runs a fuzz target over files and directories of inputs without libFuzzer, so
// that the ordinary test builds replay the committed corpus.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Only declared here; the fuzz target linked into the program defines it, so one replay program is
// built per target.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void replay(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The size is passed along with the pointer, so NUL bytes inside an input reach the target.
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path path(argv[i]);
    if (std::filesystem::is_directory(path)) {
      std::vector<std::filesystem::path> files;
      // Lists this one level without descending, in no specified order.
      for (const auto& entry : std::filesystem::directory_iterator(path)) files.push_back(entry.path());
      for (const auto& file : files) replay(file), ++count;
    } else {
      replay(path), ++count;
    }
  }
  // Without arguments, or with nothing but empty directories, the run fails; it would otherwise
  // pass without having tested anything.
  if (count == 0) {
    std::fprintf(stderr, "no inputs replayed\n");
    return 1;
  }
  std::printf("%zu inputs agree with the model\n", count);
  return 0;
}
