// The model-file reader on arbitrary bytes. A refusal is one line of text; an
// accepted file covers its data section exactly, and each tensor holds the
// bytes its header entry names (found again here by a plain JSON lookup).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "mismatch.hpp"
#include "model_file/model_file.hpp"
#include "model_file/tensor_names.hpp"

namespace {

using zarn::dlinear::LoadedModel;
using zarn::dlinear::ModelShape;
using zarn::dlinear::TensorId;

// Runs only on input the reader has accepted, since the length word and the tensor bytes are read
// here with no bounds check first. Each tensor's place comes from the header's own JSON, not from
// the model, so the two can disagree.
void check_tensors(std::string_view input, const LoadedModel& model) {
  std::uint64_t header_bytes = 0;
  // Copied rather than cast, as the fuzzer's buffer has no promised alignment.
  std::memcpy(&header_bytes, input.data(), sizeof header_bytes);
  const auto header = nlohmann::json::parse(input.substr(8, header_bytes));
  const ModelShape& shape = model.shape();
  const std::size_t count = shape.head_kinds() * zarn::dlinear::tensors_per_kind(shape);
  std::uint64_t covered = 0;
  for (std::size_t index = 0; index < count; ++index) {
    const TensorId id = zarn::dlinear::tensor_at(shape, index);
    const std::string name = zarn::dlinear::tensor_name(shape, id);
    const std::uint64_t begin = header.at(name).at("data_offsets").at(0).get<std::uint64_t>();
    const std::uint64_t end = header.at(name).at("data_offsets").at(1).get<std::uint64_t>();
    // A weight holds pred_len x seq_len floats, a bias one per output step. Tensors of one kind
    // lie head after head, so head 2 starts 2 * floats in.
    const std::size_t floats = id.is_weight ? shape.pred_len * shape.seq_len : shape.pred_len;
    const zarn::dlinear::HeadTensors& head = model.tensors().head[id.kind];
    const float* held = (id.is_weight ? head.weight : head.bias) + id.head * floats;
    // The size test comes first, so that memcmp never reads past the tensor held; reversed offsets
    // wrap to a huge size and fail it too. Offsets count from the end of the header, hence 8 +
    // header_bytes. Comparing bytes keeps NaN weights equal to themselves.
    if (end - begin != floats * sizeof(float) ||
        std::memcmp(held, input.data() + 8 + header_bytes + begin, end - begin) != 0) {
      zarn::fuzz::report_mismatch(input, "accepted with " + name + " elsewhere", "its named bytes");
    }
    covered += end - begin;
  }
  if (8 + header_bytes + covered != input.size()) {
    zarn::fuzz::report_mismatch(input, "accepted with bytes no tensor covers", "exact coverage");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto parsed = zarn::dlinear::parse_model_bytes(std::as_bytes(std::span(data, size)));
  if (auto* failure = std::get_if<std::string>(&parsed)) {
    if (failure->empty() || failure->find('\n') != std::string::npos) {
      zarn::fuzz::report_mismatch(input, "refused with \"" + *failure + '"', "one line saying why");
    }
    return 0;
  }
  check_tensors(input, std::get<LoadedModel>(parsed));
  return 0;
}
