#pragma once

#include <string>
#include <string_view>

namespace zarn::latency {

// Creates or truncates `path` and writes `text`, as the forecast file is
// written: returns only on success, any failure ends the process with status 1.
void write_text_file(const std::string& path, std::string_view text);

}  // namespace zarn::latency
