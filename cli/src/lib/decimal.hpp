#pragma once
// The two number grammars of the program's inputs. Both take the whole text:
// ASCII digits only, no spaces, no prefixes, leading zeros allowed.

#include <cstdint>
#include <optional>
#include <string_view>

namespace zarn {

// Counts on the command line: an optional "+", one or more digits, at most
// 18446744073709551615.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

// Descriptor numbers in the environment: an optional "+" or "-", one or more
// digits, within -2147483648..2147483647.
std::optional<std::int32_t> parse_signed_decimal(std::string_view text);

}  // namespace zarn
