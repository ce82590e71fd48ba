#pragma once

#include <cstddef>
#include <string_view>

namespace zarn {

// Strict UTF-8: no overlong forms, no surrogates (U+D800..U+DFFF), nothing
// above U+10FFFF, no truncated sequence at the end.
bool is_valid_utf8(std::string_view bytes);

// The length of the strict UTF-8 sequence that starts at bytes[at] (1 for
// ASCII), or 0 when no valid sequence starts there.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at);

}  // namespace zarn
