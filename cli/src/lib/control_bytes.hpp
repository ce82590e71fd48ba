#pragma once
// Text from the command line (paths, the dataset name) inside error lines.

#include <string>
#include <string_view>

namespace zarn {

// `text` with every ASCII control byte (below 0x20, and 0x7F) written out:
// "\n", "\t", "\r", else "\x" and two lowercase hex digits. The C1 controls
// (U+0080..U+009F) and every byte that is not part of valid UTF-8 are written
// "\x" and two hex digits per byte. Everything else (backslash, space, UTF-8
// text beyond ASCII) is kept as it is, so an argument can neither end its
// line early nor send terminal escapes, and ordinary paths print unchanged.
std::string escape_control_bytes(std::string_view text);

}  // namespace zarn
