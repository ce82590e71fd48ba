#pragma once
// What the DLinear program prints, as the tests expect it: the usage text,
// and the shape of the report line.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zarn::testing {

// The usage text of the program with the DLinear descriptor.
extern const std::string DLINEAR_USAGE;

// Whether `text` is exactly one report line, "zarn-dlinear data=D windows=N
// threads=T repeats=R predict_ms=X.XXX\n", with these counts.
bool is_report_line(const std::string& text, const std::string& data, std::size_t windows, std::uint64_t threads,
                    std::uint64_t repeats);

}  // namespace zarn::testing
