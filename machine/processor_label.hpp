#pragma once
// The processor as results and reports name it: its model name and, in
// brackets, its kind, "AMD EPYC (Zen 3, family 19h model 01h stepping 1)".

#include <string>
#include <string_view>

namespace zarn::machine {

// From the text of /proc/cpuinfo (its first CPU's fields); "unknown" when it
// names nothing.
std::string processor_label(std::string_view cpuinfo);

// This machine's, read from /proc/cpuinfo.
std::string processor_label();

}  // namespace zarn::machine
