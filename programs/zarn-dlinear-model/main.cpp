/*
 * Runs a model read from a file: the spec leaves the dataset table, factory and lengths empty and
 * gives zarn::run a --model option, usage text and file opener instead.
 */
#include "cli/src/lib/run.hpp"
#include "file_model/file_model.hpp"

int main() {
  const zarn::ModelSpec spec{
      .name = "zarn-dlinear-model",
      .datasets = {},
      .factory = nullptr,
      .input_len = 0,
      .output_len = 0,
      .model_option = "--model",
      .usage =
          "usage: zarn-dlinear-model --model FILE --windows FILE [--threads T] [--out FILE] [--repeats R]\n"
          "windows: raw little-endian f32, n x L x C; output: raw little-endian f32, n x H x C (the model's L, "
          "H, C)\n",
      .open_file = zarn::dlinear::open_file_model,
  };
  zarn::run(spec);
}
