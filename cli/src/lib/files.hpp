#pragma once
// The windows file (input) and the forecast file (output): headerless arrays
// of little-endian 32-bit floats, window after window.

#include <cstdint>
#include <span>
#include <string>

namespace zarn {

struct Windows {
  std::uint64_t count;  // n, at least 1
  float* values;        // n * input_len floats, never released
};

// Opens `path`, derives n from its size (a positive multiple of input_len * 4
// bytes) and reads the whole batch. Returns only on success; any failure ends
// the process with status 1. The descriptor stays open until the process ends.
Windows read_windows(const std::string& path, std::uint64_t input_len);

// Creates or truncates `path` and writes all of `output`. Returns only on
// success; any failure ends the process with status 1.
void write_forecasts(const std::string& path, std::span<const float> output);

}  // namespace zarn
