#pragma once
// The measured time and the report line.

#include <cstdint>
#include <ctime>
#include <string>

#include "cli/src/lib/model_spec.hpp"
#include "cli/src/lib/options.hpp"

namespace zarn {

struct Elapsed {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;  // 0..999999999
};

// `end` - `start`; a negative difference counts as zero.
Elapsed elapsed_between(const timespec& start, const timespec& end);

// (seconds + nanoseconds / 1e9) * 1000, in double precision and in this order.
double predict_ms(Elapsed elapsed);

// Fixed point with exactly three decimals: the multiple of 0.001 nearest to the
// exact binary value, an exact tie going to the even digit. Never an exponent.
std::string format_milliseconds(double milliseconds);

// name data=... windows=... threads=... repeats=... predict_ms=...\n
std::string report_line(const ModelSpec& spec, const Options& options, std::uint64_t windows, double milliseconds);

// The same with `model_fields` ("data=ETTh1", "model=... variant=...") after the name.
std::string report_line(std::string_view name, std::string_view model_fields, const Options& options,
                        std::uint64_t windows, double milliseconds);

}  // namespace zarn
