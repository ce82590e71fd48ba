#pragma once
// Every byte the program prints goes through here.

#include <string_view>

namespace zarn {

// Writes all of `text` on standard error, restarting interrupted and partial
// writes and waiting while a non-blocking standard error is full. If standard
// error cannot take it (a reader that went away, a full disk, ...) nothing
// sensible is left to report to: the process ends at once with status 1, so
// no later step of the run happens.
void write_to_stderr(std::string_view text);

}  // namespace zarn
