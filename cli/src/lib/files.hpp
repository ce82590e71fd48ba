#pragma once
// The windows file (input) and the forecast file (output): headerless arrays
// of little-endian 32-bit floats, window after window.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "cli/src/lib/descriptor_io.hpp"

namespace zarn {

struct Windows {
  std::uint64_t count;  // n, at least 1
  float* values;        // n * input_len floats, never released
};

// The size of an open file by statx where the kernel has it, fstat
// otherwise; 0 when it cannot be obtained.
std::uint64_t size_of_open_file(int fd);

// Opens `path`, derives n from its size (a positive multiple of input_len * 4
// bytes) and reads the whole batch. Returns only on success; any failure ends
// the process with status 1. The descriptor stays open until the process ends.
// `read_call` lets tests stand in for the read system call.
Windows read_windows(const std::string& path, std::uint64_t input_len, ReadCall read_call = ::read);

// Creates or truncates `path`, writes all of `output` and closes it. Returns
// only on success; any failure, the close's included, ends the process with
// status 1.
void write_forecasts(const std::string& path, std::span<const float> output, WriteCall write_call = ::write);

// The same for any bytes (a report file beside the forecasts).
void write_file(const std::string& path, std::span<const std::byte> bytes, WriteCall write_call = ::write);

}  // namespace zarn
