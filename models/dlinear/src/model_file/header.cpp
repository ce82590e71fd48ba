/*
 * Turns a model file's JSON header into a checked layout, or into a one-line failure text. The
 * configuration is parsed first, because the tensor names, dimensions and byte counts that follow
 * are judged against it. Helpers return a variant of a value or a Failure, and their callers pass
 * a failure up at once, so the first fault found is the one reported. Overflow of the total size
 * is ruled out before the tensors are parsed, and the byte ranges are compared with one another
 * last, once each is known to fit its own tensor.
 */
#include "model_file/header.hpp"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <optional>

namespace zarn::dlinear {
namespace {

using Json = nlohmann::json;
using Failure = std::string;

// Text from the file, quoted for an error message of one line: quotes,
// backslashes and control bytes (a newline in a variant's name, say) escaped.
std::string in_quotes(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    // Plain char may be signed; without the cast, bytes from 0x80 up would compare below 0x20 and
    // index HEX with a negative number. As unsigned they pass through unescaped, so UTF-8 text
    // stays readable.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '\n') {
      quoted += "\\n";
    } else if (c == '\t') {
      quoted += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      constexpr char HEX[] = "0123456789abcdef";
      quoted += "\\x";
      // High nibble first: byte 0x1b becomes \x1b.
      quoted += HEX[byte >> 4];
      quoted += HEX[byte & 0xf];
    } else {
      quoted += c;
    }
  }
  return quoted + '"';
}

// Dimensions as error messages show them: {96, 336} gives "[96, 336]", an empty list "[]".
std::string dims(const std::vector<std::uint64_t>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + ']';
}

// A metadata value: safetensors keeps every value as a string.
std::variant<std::string_view, Failure> metadata_text(const Json& metadata, const char* key, bool required,
                                                      std::string_view fallback = {}) {
  // The view returned points into `metadata` or into the caller's `fallback`, so both must outlive
  // its use. A key that is present but not a string fails even when it is optional.
  const auto found = metadata.find(key);
  if (found == metadata.end()) {
    if (required) return Failure("__metadata__ has no " + std::string(key));
    return fallback;
  }
  if (!found->is_string()) return Failure(std::string("__metadata__ ") + key + " is not a string");
  return std::string_view(found->get_ref<const std::string&>());
}

// A positive decimal count: digits only, within 64 bits, not 0.
std::variant<std::uint64_t, Failure> positive_count(const Json& metadata, const char* key, bool required,
                                                    std::string_view fallback = {}) {
  auto text = metadata_text(metadata, key, required, fallback);
  if (auto* failure = std::get_if<Failure>(&text)) return *failure;
  const std::string_view digits = std::get<std::string_view>(text);
  std::uint64_t value = 0;
  const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars stops at the first character that is no digit, so the end pointer has to be
  // compared too: "96x" parses as 96 but leaves the x. For an unsigned type it takes no minus
  // sign, and a number beyond 64 bits comes back as an error code.
  if (digits.empty() || parsed.ec != std::errc{} || parsed.ptr != digits.data() + digits.size() || value == 0) {
    return Failure(std::string(key) + ' ' + in_quotes(digits) + " is not a positive integer");
  }
  return value;
}

// Reads the variant before the rest, since it decides whether kernel_size matters at all. The
// counts come out nonzero, which the size checks further down build on.
std::variant<ModelShape, Failure> parse_configuration(const Json& header) {
  const auto found = header.find("__metadata__");
  if (found == header.end() || !found->is_object()) return Failure("header has no __metadata__ object");
  const Json& metadata = *found;
  ModelShape shape;

  auto variant = metadata_text(metadata, "variant", true);
  if (auto* failure = std::get_if<Failure>(&variant)) return *failure;
  const std::string_view variant_text = std::get<std::string_view>(variant);
  const std::optional<Variant> named = variant_named(variant_text);
  if (!named) return Failure("unknown variant " + in_quotes(variant_text) + " (expected DLinear, NLinear or Linear)");
  shape.variant = *named;

  // Pairs a key with the field it fills, so that the three counts share one path of parsing and
  // failing.
  struct Count {
    const char* key;
    std::size_t* field;
  };
  for (const Count& count :
       {Count{"seq_len", &shape.seq_len}, Count{"pred_len", &shape.pred_len}, Count{"channels", &shape.channels}}) {
    auto value = positive_count(metadata, count.key, true);
    if (auto* failure = std::get_if<Failure>(&value)) return *failure;
    *count.field = std::get<std::uint64_t>(value);
  }

  auto individual = metadata_text(metadata, "individual", true);
  if (auto* failure = std::get_if<Failure>(&individual)) return *failure;
  const std::string_view flag = std::get<std::string_view>(individual);
  // The match is exact: "True" or "1" is refused rather than read as false.
  if (flag != "true" && flag != "false") return Failure("individual " + in_quotes(flag) + " is neither true nor false");
  shape.individual = flag == "true";

  // The moving average exists only in DLinear; other variants ignore the key.
  if (shape.variant == Variant::DLinear) {
    // The default already in ModelShape goes through the same parsing as a value from the file. It
    // needs a named string here because positive_count works on a view of it.
    const std::string fallback = std::to_string(shape.kernel_size);
    auto kernel_size = positive_count(metadata, "kernel_size", false, fallback);
    if (auto* failure = std::get_if<Failure>(&kernel_size)) return *failure;
    shape.kernel_size = std::get<std::uint64_t>(kernel_size);
    // An odd window has a middle element, with the same number of neighbours on both sides: 25 has
    // 12 and 12.
    if (shape.kernel_size % 2 == 0) {
      return Failure("kernel_size " + std::to_string(shape.kernel_size) + " is even (the moving average needs odd)");
    }
  }
  return shape;
}

// Bytes of every tensor of `shape`, or nothing when that overflows 64 bits.
std::optional<std::uint64_t> tensor_bytes(const ModelShape& shape) {
  std::uint64_t per_head = 0;
  std::uint64_t total = 0;
  // A head has L x H weights and H biases, hence (L + 1) x H floats. With L 336, H 96, one head
  // and two kinds that is 337 x 96 x 2 x 4 = 258816 bytes. Each step is checked, because a wrapped
  // product would look like a small, plausible size.
  if (__builtin_add_overflow(shape.seq_len, 1, &per_head) ||
      __builtin_mul_overflow(per_head, shape.pred_len, &per_head) ||
      __builtin_mul_overflow(per_head, shape.head_count(), &total) ||
      __builtin_mul_overflow(total, shape.head_kinds(), &total) ||
      __builtin_mul_overflow(total, sizeof(float), &total)) {
    return std::nullopt;
  }
  return total;
}

// Weights are stored as one row of seq_len values per predicted step, so pred_len comes first. A
// transposed tensor is refused unless both lengths are equal.
std::vector<std::uint64_t> expected_dims(const ModelShape& shape, const TensorId& id) {
  if (id.is_weight) return {shape.pred_len, shape.seq_len};
  return {shape.pred_len};
}

std::optional<std::vector<std::uint64_t>> unsigned_list(const Json& entry, const char* key) {
  const auto found = entry.find(key);
  if (found == entry.end() || !found->is_array()) return std::nullopt;
  std::vector<std::uint64_t> values;
  for (const Json& value : *found) {
    // The JSON library keeps negative numbers, fractions such as 1.0 and integers beyond 64 bits
    // as other number types, so they all end here instead of being converted.
    if (!value.is_number_unsigned()) return std::nullopt;
    values.push_back(value.get<std::uint64_t>());
  }
  return values;
}

// Checks one entry on its own: name, type, dimensions, then byte range. Whether the ranges of
// different tensors overlap or leave gaps is settled by parse_header.
std::variant<TensorPlace, Failure> parse_tensor(const ModelShape& shape, const std::string& name, const Json& entry,
                                                std::uint64_t data_bytes) {
  // The name is resolved first, because the id decides which dimensions are expected.
  const auto id = tensor_id(shape, name);
  if (!id) return Failure("unexpected tensor " + in_quotes(name) + " for this configuration");
  const std::string what = "tensor " + in_quotes(name);
  if (!entry.is_object()) return Failure(what + " is not an object");

  const auto dtype = entry.find("dtype");
  if (dtype == entry.end() || !dtype->is_string()) return Failure(what + " has no dtype");
  if (*dtype != "F32")
    return Failure(what + ": dtype " + in_quotes(dtype->get_ref<const std::string&>()) + ", expected F32");

  const auto dims_found = unsigned_list(entry, "shape");
  if (!dims_found) return Failure(what + " has no shape list of unsigned integers");
  const std::vector<std::uint64_t> expected = expected_dims(shape, *id);
  if (*dims_found != expected) return Failure(what + ": shape " + dims(*dims_found) + ", expected " + dims(expected));

  const auto offsets = unsigned_list(entry, "data_offsets");
  if (!offsets || offsets->size() != 2) return Failure(what + " has no data_offsets pair of unsigned integers");
  const TensorPlace place{*id, (*offsets)[0], (*offsets)[1]};
  const std::string range = '[' + std::to_string(place.begin) + ", " + std::to_string(place.end) + ')';
  // With begin <= end established here, the subtraction below cannot wrap around.
  if (place.begin > place.end || place.end > data_bytes) {
    return Failure(what + ": byte range " + range + " lies outside the data section of " + std::to_string(data_bytes) +
                   " bytes");
  }
  // The whole model's size was checked against overflow, so this product is too.
  std::uint64_t needed = sizeof(float);
  for (const std::uint64_t dim : expected) needed *= dim;
  // The length must match exactly, since the loader reads end - begin bytes into a block sized
  // from the shape. A 96 x 336 weight needs 4 x 96 x 336 = 129024 bytes.
  if (place.end - place.begin != needed) {
    return Failure(what + ": byte range " + range + " holds " + std::to_string(place.end - place.begin) +
                   " bytes, its shape needs " + std::to_string(needed));
  }
  return place;
}

}  // namespace

std::variant<HeaderLayout, std::string> parse_header(std::string_view text, std::uint64_t data_bytes) {
  Json header;
  try {
    header = Json::parse(text);
  } catch (const Json::exception& error) {
    // A syntax error, or a number beyond a double (the library throws that
    // one even where it reports syntax errors). Its message after its
    // "[json.exception....] " tag.
    const std::string_view message = error.what();
    const std::size_t tag_end = message.find("] ");
    return Failure("header is not JSON: " +
                   std::string(tag_end == std::string_view::npos ? message : message.substr(tag_end + 2)));
  }
  if (!header.is_object()) return Failure("header is not a JSON object");

  auto configuration = parse_configuration(header);
  if (auto* failure = std::get_if<Failure>(&configuration)) return *failure;
  HeaderLayout layout{std::get<ModelShape>(configuration), {}};
  const ModelShape& shape = layout.shape;
  // This has to come before the loop over the entries: parse_tensor multiplies dimensions without
  // checks of its own.
  const auto total_bytes = tensor_bytes(shape);
  if (!total_bytes) {
    return Failure("sizes overflow 64 bits: L " + std::to_string(shape.seq_len) + ", H " +
                   std::to_string(shape.pred_len) + ", C " + std::to_string(shape.channels));
  }

  // Every entry is a distinct tensor of the shape, so their count is bounded
  // by the header, never by what the configuration claims.
  for (const auto& [name, entry] : header.items()) {
    // Any other key must name a tensor of the shape, or parse_tensor fails.
    if (name == "__metadata__") continue;
    auto place = parse_tensor(shape, name, entry, data_bytes);
    if (auto* failure = std::get_if<Failure>(&place)) return *failure;
    layout.places.push_back(std::get<TensorPlace>(place));
  }
  // There cannot be more places than this, because distinct names give distinct ids within the
  // shape. The product cannot overflow, being smaller than the byte total checked above.
  const std::uint64_t expected_count = shape.head_kinds() * tensors_per_kind(shape);
  if (layout.places.size() < expected_count) {
    // The entries are distinct, so the first absent index is the first
    // position of the sorted indices that holds another.
    std::vector<std::size_t> present;
    for (const TensorPlace& place : layout.places) present.push_back(tensor_index(shape, place.id));
    std::sort(present.begin(), present.end());
    // Sorted indices 0, 1, 3 stop the walk at 2. If the present ones run without a gap, it stops
    // at their count, which is still below expected_count and so a valid index for tensor_at.
    std::size_t absent = 0;
    while (absent < present.size() && present[absent] == absent) ++absent;
    return Failure("tensor " + in_quotes(tensor_name(shape, tensor_at(shape, absent))) + " is missing");
  }

  // In order of begin, one pass that remembers the end of the previous tensor finds both overlaps
  // and gaps. The loader also relies on this order to read the data front to back.
  std::sort(layout.places.begin(), layout.places.end(),
            [](const TensorPlace& a, const TensorPlace& b) { return a.begin < b.begin; });
  std::uint64_t covered = 0;
  for (const TensorPlace& place : layout.places) {
    const std::string name = in_quotes(tensor_name(shape, place.id));
    // Ranges [0, 16) and [12, 28) fail here, as 12 < 16; [0, 16) and [20, 36) fail below, with
    // bytes [16, 20) unclaimed.
    if (place.begin < covered) return Failure("tensor " + name + " overlaps the tensor before it");
    if (place.begin > covered) {
      return Failure("data bytes [" + std::to_string(covered) + ", " + std::to_string(place.begin) +
                     ") belong to no tensor");
    }
    covered = place.end;
  }
  // No end lies beyond data_bytes, so a difference here means bytes left over after the last
  // tensor.
  if (covered != data_bytes) {
    return Failure("data bytes [" + std::to_string(covered) + ", " + std::to_string(data_bytes) +
                   ") belong to no tensor");
  }
  return layout;
}

}  // namespace zarn::dlinear
