// Writes the scalar reference's forecasts of a model file, one window at a
// time in the fixed order of operations, for tests that compare it with the
// program (bit for bit) and with other frameworks (in value):
//
//   zarn-model-reference MODEL WINDOWS_FILE OUT
//
// Exits 0 when OUT is written; 1 on a bad model or windows file; 2 on misuse.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "model_file/model_file.hpp"
#include "reference/model_reference.hpp"

int main(int argc, char** argv) {
  using namespace zarn::dlinear;
  const zarn::tool::Arguments args("zarn-model-reference", "zarn-model-reference MODEL WINDOWS_FILE OUT");
  if (argc != 4) args.refuse("takes a model file, a windows file and an output file");
  auto read = read_model_file(argv[1]);
  if (auto* failure = std::get_if<std::string>(&read)) args.fail(*failure);
  const LoadedModel& model = std::get<LoadedModel>(read);
  const ModelShape& shape = model.shape();

  std::ifstream in(argv[2], std::ios::binary);
  if (!in) args.fail(std::string(argv[2]) + ": cannot be read");
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t window_bytes = shape.seq_len * shape.channels * sizeof(float);
  if (bytes.empty() || bytes.size() % window_bytes != 0) {
    args.fail(std::string(argv[2]) + ": size " + std::to_string(bytes.size()) + " is not a positive multiple of " +
              std::to_string(window_bytes));
  }
  const std::size_t n = bytes.size() / window_bytes;
  std::vector<float> x(n * shape.seq_len * shape.channels);
  bytes.copy(reinterpret_cast<char*>(x.data()), bytes.size());
  const std::size_t window = shape.seq_len * shape.channels;
  const std::size_t forecast = shape.pred_len * shape.channels;
  std::vector<float> y(n * forecast);
  for (std::size_t w = 0; w < n; ++w) {
    forward_reference(shape, model.tensors(), x.data() + w * window, y.data() + w * forecast);
  }
  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(y.data()), static_cast<std::streamsize>(y.size() * sizeof(float)));
  if (!out.flush()) args.fail(std::string(argv[3]) + ": cannot be written");
  return 0;
}
