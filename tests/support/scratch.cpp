/*
 * Gives a test its own directory, removed with its contents on destruction, and converts between
 * files, byte strings and float vectors. The conversions copy memory unchanged, so bit patterns
 * survive a round trip in the machine's own byte order.
 */
#include "scratch.hpp"

#include <unistd.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zarn::testing {

ScratchDir::ScratchDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; mkdtemp then overwrites the X characters in this string with
  // the unique name.
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zarn-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::write(const std::string& name, const std::string& bytes) const {
  const std::string target = file(name);
  std::ofstream stream(target, std::ios::binary | std::ios::trunc);
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!stream) throw std::runtime_error("cannot write " + target);
  return target;
}

std::string read_file(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

std::string bytes_of(const std::vector<float>& values) {
  std::string bytes(values.size() * sizeof(float), '\0');
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

std::vector<float> floats_of(const std::string& bytes) {
  // Integer division drops an incomplete tail: 10 bytes give 2 floats, and 8 bytes are copied.
  std::vector<float> values(bytes.size() / sizeof(float));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

std::uint32_t bits_of(float value) { return std::bit_cast<std::uint32_t>(value); }

std::vector<float> sample_windows(std::size_t windows, std::size_t floats_per_window) {
  std::vector<float> values(windows * floats_per_window);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Quarter steps stay exact in a float: i = 0 gives -300.0, i = 4098 gives 724.5, and i = 4099
    // starts again at -300.0.
    values[i] = static_cast<float>(i % 4099) * 0.25f - 300.0f;
  }
  return values;
}

}  // namespace zarn::testing
