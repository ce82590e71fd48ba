// The model-file reader over files built here: a valid one read tensor by
// tensor into place, and one fault per case refused with its message.

#include "model_file/model_file.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "model_file/tensor_names.hpp"

namespace zarn::dlinear {
namespace {

using Json = nlohmann::json;

// A file under construction: its header and its data section.
struct Draft {
  // Maps each tensor name to its dtype, shape and byte range, with the configuration under
  // "__metadata__".
  Json header;
  // Counted in floats here, while the header's data_offsets count bytes from the start of this
  // section; the conversion is a factor of sizeof(float).
  std::vector<float> data;
};

// Tensor number i holds i * 1000 + j at its element j, so every element says
// where it belongs.
float element(std::size_t tensor, std::size_t j) { return static_cast<float>(tensor * 1000 + j); }

// Tensors are stored in the file in the reverse of the program's order, so
// a reader that relies on any file order is caught.
Draft valid_draft(const ModelShape& shape) {
  Draft draft;
  // Counts and flags are written as strings, and the reader refuses a bare number here. The note
  // is a key the reader does not know, so every valid file also shows that extra metadata is
  // accepted.
  draft.header["__metadata__"] = {{"variant", std::string(variant_name(shape.variant))},
                                  {"seq_len", std::to_string(shape.seq_len)},
                                  {"pred_len", std::to_string(shape.pred_len)},
                                  {"channels", std::to_string(shape.channels)},
                                  {"individual", shape.individual ? "true" : "false"},
                                  {"kernel_size", std::to_string(shape.kernel_size)},
                                  {"note", "kept and ignored"}};
  const std::size_t count = shape.head_kinds() * tensors_per_kind(shape);
  // The test and decrement are one step because the index is unsigned: the body sees count - 1
  // down to 0, and a count of 0 skips it.
  for (std::size_t index = count; index-- > 0;) {
    const TensorId id = tensor_at(shape, index);
    const std::size_t floats = id.is_weight ? shape.pred_len * shape.seq_len : shape.pred_len;
    // Taken before the floats are appended, so it is the tensor's first byte. For SMALL, tensor 0
    // is written last and gets [40, 64): 6 floats after 10 others.
    const std::size_t begin = draft.data.size() * sizeof(float);
    for (std::size_t j = 0; j < floats; ++j) draft.data.push_back(element(index, j));
    // A weight has one row per output step and one column per input step, H by L. The dimension
    // order matters even where the element count would be the same.
    Json dims = id.is_weight ? Json::array({shape.pred_len, shape.seq_len}) : Json::array({shape.pred_len});
    draft.header[tensor_name(shape, id)] = {
        {"dtype", "F32"}, {"shape", dims}, {"data_offsets", {begin, begin + floats * sizeof(float)}}};
  }
  return draft;
}

// Lays out a whole file: eight bytes of length, the header text, then the data. The header is
// taken as it is, so broken JSON can be wrapped too.
std::vector<std::byte> with_length(std::string_view header, std::span<const std::byte> data) {
  // Counts the header text alone, neither itself nor the data, and is copied in the machine's own
  // byte order.
  const std::uint64_t length = header.size();
  std::vector<std::byte> bytes(sizeof length + header.size() + data.size());
  std::memcpy(bytes.data(), &length, sizeof length);
  std::memcpy(bytes.data() + sizeof length, header.data(), header.size());
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!data.empty()) std::memcpy(bytes.data() + sizeof length + header.size(), data.data(), data.size());
  return bytes;
}

// The length is measured on the dumped text, so a draft whose header was changed still gets a
// matching prefix and fails for its intended fault.
std::vector<std::byte> encode(const Draft& draft) {
  return with_length(draft.header.dump(), std::as_bytes(std::span(draft.data)));
}

// Parsed from a heap block of exactly the file's size, so a read past its
// end is a sanitizer's finding.
std::variant<LoadedModel, std::string> parse_exact(const std::vector<std::byte>& bytes) {
  // The block is freed on return, so the result has to own its floats: a model still pointing into
  // the file's bytes would be read after their release by the tests below.
  const std::unique_ptr<std::byte[]> block(new std::byte[bytes.size() + (bytes.empty() ? 1 : 0)]);
  if (!bytes.empty()) std::memcpy(block.get(), bytes.data(), bytes.size());
  return parse_model_bytes(std::span(block.get(), bytes.size()));
}

// L 3, H 2, C 2, shared heads, k 5. Two kinds of head with 6 weights and 2 biases make 16 floats,
// the 64 data bytes that the fault messages quote; changing a size here changes those texts.
const ModelShape SMALL{Variant::DLinear, 3, 2, 2, false, 5};

// Writes a valid file for each shape, parses it and compares the configuration and every float
// with what element() gives for that tensor.
TEST(ModelFile, PutsEveryTensorInItsPlaceWhateverTheFileOrder) {
  // 12 channels: their names sort as 0, 1, 10, 11, 2, ... in the header.
  const ModelShape shapes[] = {SMALL,
                               {Variant::DLinear, 4, 3, 12, true, 9},
                               {Variant::NLinear, 1, 1, 1, false, 25},
                               {Variant::Linear, 5, 2, 3, true, 25}};
  for (const ModelShape& shape : shapes) {
    auto parsed = parse_exact(encode(valid_draft(shape)));
    // The streamed get runs only when the assertion fails, when the variant does hold the message;
    // on success it would throw.
    ASSERT_TRUE(std::holds_alternative<LoadedModel>(parsed)) << std::get<std::string>(parsed);
    const LoadedModel& model = std::get<LoadedModel>(parsed);
    EXPECT_EQ(model.shape().variant, shape.variant);
    EXPECT_EQ(model.shape().seq_len, shape.seq_len);
    EXPECT_EQ(model.shape().pred_len, shape.pred_len);
    EXPECT_EQ(model.shape().channels, shape.channels);
    EXPECT_EQ(model.shape().individual, shape.individual);
    if (shape.variant == Variant::DLinear) {
      EXPECT_EQ(model.shape().kernel_size, shape.kernel_size);
    }
    const ModelTensors tensors = model.tensors();
    const std::size_t count = shape.head_kinds() * tensors_per_kind(shape);
    for (std::size_t index = 0; index < count; ++index) {
      const TensorId id = tensor_at(shape, index);
      const std::size_t floats = id.is_weight ? shape.pred_len * shape.seq_len : shape.pred_len;
      // Points at the first head of this kind. Heads follow one another without gaps, so with L 4
      // and H 3 element 5 of head 10's weight is at 10 * 12 + 5 = 125.
      const float* start = id.is_weight ? tensors.head[id.kind].weight : tensors.head[id.kind].bias;
      for (std::size_t j = 0; j < floats; ++j) {
        // Tensors here have at most 12 elements, far fewer than the 1000 between their values, so
        // a float from another tensor or another position cannot match by chance.
        ASSERT_EQ(start[id.head * floats + j], element(index, j)) << tensor_name(shape, id) << " element " << j;
      }
    }
  }
}

TEST(ModelFile, KernelSizeDefaultsTo25AndMayExceedTheInputLength) {
  Draft draft = valid_draft(SMALL);
  // The draft carried 5, so a 25 in the result can come only from the reader's default. It is also
  // longer than the input of 3 steps, which must not be refused.
  draft.header["__metadata__"].erase("kernel_size");
  auto parsed = parse_exact(encode(draft));
  ASSERT_TRUE(std::holds_alternative<LoadedModel>(parsed)) << std::get<std::string>(parsed);
  EXPECT_EQ(std::get<LoadedModel>(parsed).shape().kernel_size, 25u);
}

// One row of the table: a label for test output, a builder for the broken file, and text its
// refusal must contain.
struct Fault {
  const char* what;
  // Called when the test reaches the row, so the files are not built during static initialisation.
  std::function<std::vector<std::byte>()> file;
  // Matched as a substring, so a row may leave out the start or end of the message, such as the
  // JSON library's own wording.
  const char* message;
};

// Starts from a fresh valid draft and encodes after the change, so faults never add up between
// rows.
std::vector<std::byte> mutated(const std::function<void(Draft&)>& change, const ModelShape& shape = SMALL) {
  Draft draft = valid_draft(shape);
  change(draft);
  return encode(draft);
}

// Delays mutated() until the row is run. The change and the shape are captured by value because
// the closure outlives this call and its temporary arguments.
std::function<std::vector<std::byte>()> with(std::function<void(Draft&)> change, ModelShape shape = SMALL) {
  return [change, shape] { return mutated(change, shape); };
}

// The value is Json rather than text so that a row can store a wrong type, such as the number 3.
// The key is kept as a pointer, so it must outlive the table, as a string literal does.
std::function<void(Draft&)> set_meta(const char* key, Json value) {
  return [key, value](Draft& d) { d.header["__metadata__"][key] = value; };
}

// Wraps the header text unparsed behind a correct length, so the reader gets as far as the JSON
// itself.
std::function<std::vector<std::byte>()> raw(std::string header, std::size_t data_bytes = 0) {
  return [header, data_bytes] { return with_length(header, std::vector<std::byte>(data_bytes)); };
}

// Some rows break several rules at once, and their text then fixes which is reported. With the
// variant changed to NLinear, names are both unexpected and missing, and the unexpected one must
// be named.
const Fault FAULTS[] = {
    {"empty file", [] { return std::vector<std::byte>(); }, "truncated: 0 bytes, less than the 8-byte header length"},
    {"shorter than the length", [] { return std::vector<std::byte>(7); }, "truncated: 7 bytes"},
    {"header length beyond the file",
     [] {
       auto bytes = encode(valid_draft(SMALL));
       // Gives the largest 64-bit length, 18446744073709551615. Adding the 8 prefix bytes would
       // wrap to 7, so a check on that sum would let it through.
       std::memset(bytes.data(), 0xff, 8);
       return bytes;
     },
     "not a model file, or truncated: header length 18446744073709551615 exceeds the"},
    {"cut inside the header",
     [] {
       auto bytes = encode(valid_draft(SMALL));
       std::uint64_t length;
       std::memcpy(&length, bytes.data(), 8);
       // Drops the data and the header's last byte, so the stated length is too long by exactly
       // one: the boundary of the check.
       bytes.resize(8 + length - 1);
       return bytes;
     },
     "not a model file, or truncated: header length"},
    {"cut inside the data",
     [] {
       auto bytes = encode(valid_draft(SMALL));
       // Removes one float, leaving 60 data bytes, so the last stored tensor, at [40, 64), ends
       // outside them.
       bytes.resize(bytes.size() - 4);
       return bytes;
     },
     "lies outside the data section of"},
    {"header not JSON", raw("{\"__metadata__\": "), "header is not JSON: "},
    {"header number beyond a double", raw("{\"a\": 3e99999}"), "header is not JSON: number overflow"},
    {"header a JSON array", raw("[1, 2]"), "header is not a JSON object"},
    {"no configuration", with([](Draft& d) { d.header.erase("__metadata__"); }), "header has no __metadata__ object"},
    {"configuration not an object", with([](Draft& d) { d.header["__metadata__"] = "DLinear"; }),
     "header has no __metadata__ object"},
    {"no variant", with([](Draft& d) { d.header["__metadata__"].erase("variant"); }), "__metadata__ has no variant"},
    {"unknown variant", with(set_meta("variant", "dlinear")),
     "unknown variant \"dlinear\" (expected DLinear, NLinear or Linear)"},
    // The file's text quoted on the one line: escaped, not copied.
    {"variant with a newline and a quote", with(set_meta("variant", "D\nLinear\"\\")),
     "unknown variant \"D\\nLinear\\\"\\\\\" (expected"},
    {"tensor name with a control byte",
     with([](Draft& d) { d.header["Linear_Trend.bias\x01\r"] = d.header["Linear_Trend.bias"]; }),
     "unexpected tensor \"Linear_Trend.bias\\x01\\x0d\" for this configuration"},
    {"count not a string", with(set_meta("seq_len", 3)), "__metadata__ seq_len is not a string"},
    {"L of 0", with(set_meta("seq_len", "0")), "seq_len \"0\" is not a positive integer"},
    {"H of 0", with(set_meta("pred_len", "0")), "pred_len \"0\" is not a positive integer"},
    {"C of 0", with(set_meta("channels", "0")), "channels \"0\" is not a positive integer"},
    {"signed count", with(set_meta("channels", "-2")), "channels \"-2\" is not a positive integer"},
    {"count with a tail", with(set_meta("pred_len", "2 ")), "pred_len \"2 \" is not a positive integer"},
    {"count beyond 64 bits", with(set_meta("seq_len", "18446744073709551616")), "is not a positive integer"},
    {"individual neither", with(set_meta("individual", "yes")), "individual \"yes\" is neither true nor false"},
    {"even k", with(set_meta("kernel_size", "24")), "kernel_size 24 is even"},
    {"sizes overflow", with([](Draft& d) {
       // Each count is 2^32 and valid alone, but their product is 2^64, which wraps to 0 in 64
       // bits.
       d.header["__metadata__"]["seq_len"] = "4294967296";
       d.header["__metadata__"]["pred_len"] = "4294967296";
     }),
     "sizes overflow 64 bits: L 4294967296, H 4294967296, C 2"},
    {"tensor missing", with([](Draft& d) { d.header.erase("Linear_Trend.bias"); }),
     "tensor \"Linear_Trend.bias\" is missing"},
    {"per-channel tensor missing",
     with([](Draft& d) { d.header.erase("Linear_Seasonal.1.weight"); }, {Variant::DLinear, 3, 2, 2, true, 5}),
     "tensor \"Linear_Seasonal.1.weight\" is missing"},
    {"extra tensor", with([](Draft& d) { d.header["Linear_Extra.weight"] = d.header["Linear_Trend.weight"]; }),
     "unexpected tensor \"Linear_Extra.weight\" for this configuration"},
    {"tensors of another variant", with(set_meta("variant", "NLinear")),
     "unexpected tensor \"Linear_Seasonal.bias\" for this configuration"},
    {"shared names for per-channel heads", with(set_meta("individual", "true")),
     "unexpected tensor \"Linear_Seasonal.bias\" for this configuration"},
    {"channel spelled with a leading zero",
     with(
         [](Draft& d) {
           // Read as a number, 00 is still channel 0, and the number of tensors is unchanged, so
           // only an exact comparison of names refuses it.
           d.header["Linear.00.bias"] = d.header["Linear.0.bias"];
           d.header.erase("Linear.0.bias");
         },
         {Variant::Linear, 3, 2, 2, true, 25}),
     "unexpected tensor \"Linear.00.bias\""},
    {"channel out of range",
     with([](Draft& d) { d.header["Linear.2.bias"] = d.header["Linear.1.bias"]; },
          {Variant::Linear, 3, 2, 2, true, 25}),
     "unexpected tensor \"Linear.2.bias\""},
    {"entry not an object", with([](Draft& d) { d.header["Linear_Trend.bias"] = 7; }),
     "tensor \"Linear_Trend.bias\" is not an object"},
    {"wrong dtype", with([](Draft& d) { d.header["Linear_Trend.bias"]["dtype"] = "F16"; }),
     "tensor \"Linear_Trend.bias\": dtype \"F16\", expected F32"},
    {"no dtype", with([](Draft& d) { d.header["Linear_Trend.bias"].erase("dtype"); }),
     "tensor \"Linear_Trend.bias\" has no dtype"},
    {"transposed weight", with([](Draft& d) {
       // Still 6 elements and 24 bytes, so the byte range fits and only the order of the
       // dimensions is wrong.
       d.header["Linear_Trend.weight"]["shape"] = {3, 2};
     }),
     "tensor \"Linear_Trend.weight\": shape [3, 2], expected [2, 3]"},
    {"shape of other rank", with([](Draft& d) {
       // Also 2 elements and 8 bytes; the extra dimension of 1 is the whole difference.
       d.header["Linear_Trend.bias"]["shape"] = {2, 1};
     }),
     "tensor \"Linear_Trend.bias\": shape [2, 1], expected [2]"},
    {"negative dimension", with([](Draft& d) { d.header["Linear_Trend.bias"]["shape"] = {-2}; }),
     "tensor \"Linear_Trend.bias\" has no shape list of unsigned integers"},
    {"offsets not integers", with([](Draft& d) {
       // Whole values, but dumped with a decimal point, so they parse as floating-point numbers
       // and are refused by type.
       d.header["Linear_Trend.bias"]["data_offsets"] = {0.0, 8.0};
     }),
     "tensor \"Linear_Trend.bias\" has no data_offsets pair of unsigned integers"},
    {"offsets not a pair", with([](Draft& d) { d.header["Linear_Trend.bias"]["data_offsets"] = {0}; }),
     "has no data_offsets pair"},
    {"range reversed", with([](Draft& d) {
       // Both ends lie within the 64 bytes. An unsigned end minus begin would wrap to a huge
       // length, so the order has to be tested as well.
       d.header["Linear_Trend.bias"]["data_offsets"] = {8, 0};
     }),
     "tensor \"Linear_Trend.bias\": byte range [8, 0) lies outside the data section of 64 bytes"},
    {"range beyond the data", with([](Draft& d) {
       // The ends differ by 8, exactly what the bias needs, so a check of the length alone would
       // accept a range far outside the file.
       d.header["Linear_Trend.bias"]["data_offsets"] = {18446744073709551607u, 18446744073709551615u};
     }),
     "byte range [18446744073709551607, 18446744073709551615) lies outside the data section of 64 bytes"},
    {"range of the wrong length", with([](Draft& d) {
       // Ordered and inside the section, but 3 floats long where the bias has 2.
       d.header["Linear_Trend.bias"]["data_offsets"] = {0, 12};
     }),
     "tensor \"Linear_Trend.bias\": byte range [0, 12) holds 12 bytes, its shape needs 8"},
    // A huge model claimed by a small file: shapes agree, ranges cannot fit.
    {"huge claim against a small file", with([](Draft& d) {
       d.header["__metadata__"]["seq_len"] = "1000000000";
       // The shape needs 2 * 1000000000 * 4 = 8000000000 bytes, a product beyond 32 bits, while
       // the stored range keeps its 24.
       d.header["Linear_Seasonal.weight"]["shape"] = {2, 1000000000};
       d.header["Linear_Trend.weight"]["shape"] = {2, 1000000000};
     }),
     "tensor \"Linear_Seasonal.weight\": byte range [40, 64) holds 24 bytes, its shape needs 8000000000"},
    {"overlapping ranges", with([](Draft& d) {
       // Both biases take 8 bytes, so the copied range passes on length and bounds. It also leaves
       // bytes unclaimed, but the overlap is what must be reported.
       d.header["Linear_Seasonal.bias"]["data_offsets"] = d.header["Linear_Trend.bias"]["data_offsets"];
     }),
     "overlaps the tensor before it"},
    {"trailing bytes", with([](Draft& d) { d.data.push_back(0.0f); }), "data bytes [64, 68) belong to no tensor"},
    {"gap between tensors", with([](Draft& d) {
       // The first tensor moves up by one float over a float inserted before it.
       d.data.insert(d.data.begin(), 0.0f);
       for (auto& [name, entry] : d.header.items()) {
         // The configuration has no offsets: indexing it would insert a null, and reading that as
         // a number would throw.
         if (name == "__metadata__") continue;
         // Both ends move by one float's 4 bytes, so lengths and adjacency hold: [40, 64) becomes
         // [44, 68), and only [0, 4) is left without an owner.
         entry["data_offsets"][0] = entry["data_offsets"][0].get<std::uint64_t>() + 4;
         entry["data_offsets"][1] = entry["data_offsets"][1].get<std::uint64_t>() + 4;
       }
     }),
     "data bytes [0, 4) belong to no tensor"},
};

TEST(ModelFile, RefusesEachFaultWithOneLineSayingWhat) {
  for (const Fault& fault : FAULTS) {
    auto parsed = parse_exact(fault.file());
    // Ends the test at the first accepted file, since the get below would throw on a model; a
    // wrong message is only recorded and the remaining rows still run.
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << fault.what << ": accepted";
    const std::string& message = std::get<std::string>(parsed);
    EXPECT_NE(message.find(fault.message), std::string::npos) << fault.what << ": " << message;
    // Catches file text copied raw into the message, as the variant holding a newline would show.
    EXPECT_EQ(message.find('\n'), std::string::npos) << fault.what << ": " << message;
  }
}

}  // namespace
}  // namespace zarn::dlinear
