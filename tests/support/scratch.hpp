#pragma once
// A private temporary directory per test, and whole-file helpers.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zarn::testing {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  // Creates `name` holding `bytes`; returns its path.
  std::string write(const std::string& name, const std::string& bytes) const;

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::string& path);
std::string bytes_of(const std::vector<float>& values);
std::vector<float> floats_of(const std::string& bytes);
std::uint32_t bits_of(float value);

// `windows` windows of `floats_per_window` distinct, exactly representable values.
std::vector<float> sample_windows(std::size_t windows, std::size_t floats_per_window);

}  // namespace zarn::testing
