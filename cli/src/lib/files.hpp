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

// An output file opened (created or truncated) ahead of the work that fills
// it, so that a path that cannot be written fails before a long run, not
// after it. Any failure to open ends the process with status 1.
struct ClaimedFile {
  std::string path;
  int fd = -1;
};
ClaimedFile claim_file(const std::string& path);

// Empties the claimed file, so that what follows replaces what it held (a
// file that cannot be emptied, such as a pipe, keeps it). Any failure ends
// the process with status 1.
void rewind_claimed(const ClaimedFile& file);

// Writes all of `bytes` after what the claimed file holds; the file stays
// open. Any failure ends the process with status 1.
void append_claimed(const ClaimedFile& file, std::span<const std::byte> bytes, WriteCall write_call = ::write);

// Closes the claimed file; a failed close (where a deferred ENOSPC, EDQUOT
// or EIO arrives) ends the process with status 1.
void close_claimed(const ClaimedFile& file);

}  // namespace zarn
