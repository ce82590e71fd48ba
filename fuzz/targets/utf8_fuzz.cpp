// The strict UTF-8 check against the decoding model.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cli/src/lib/utf8.hpp"
#include "grammar_oracles.hpp"
#include "mismatch.hpp"

// Two invalid verdicts agree as well as two valid ones; only a difference aborts. The view carries
// its size, so NUL bytes reach both checks.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const bool harness = zarn::is_valid_utf8(bytes);
  const bool model = zarn::fuzz::model_is_utf8(bytes);
  if (harness != model) {
    zarn::fuzz::report_mismatch(bytes, harness ? "valid" : "invalid", model ? "valid" : "invalid");
  }
  return 0;
}
