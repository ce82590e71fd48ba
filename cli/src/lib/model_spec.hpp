#pragma once
// What a model library tells the harness about itself. The harness knows
// nothing else of the model: it calls `factory` once and `predict` once per
// timed repeat.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace zarn {

// A built model. `predict` fills `y` with the forecasts of the windows in `x`
// (n * input_len floats in, exactly n * output_len floats out) and may be called
// any number of times through a const reference.
class Predictor {
 public:
  virtual ~Predictor() = default;
  virtual void predict(std::span<const float> x, std::span<float> y) const = 0;
};

// The outcome of `factory`. Without a predictor the request was refused: with an
// empty `failure` because the name (or thread count) is not one the model takes,
// which the harness reports as an unknown dataset; otherwise `failure` says what
// went wrong while building (for example worker threads that could not start).
struct FactoryResult {
  std::unique_ptr<Predictor> predictor;
  std::string failure;
};

using Factory = FactoryResult (*)(std::string_view name, std::uint64_t threads);

// A model that a file describes, once the harness has had it read.
struct FileModel {
  std::uint64_t input_len;   // floats per input window, > 0
  std::uint64_t output_len;  // floats per forecast window
  std::string fields;        // the report line's fields naming the model, "model=... variant=..."
  std::function<FactoryResult(std::uint64_t threads)> build;
};

// Reads the file at `path`; any fault of it ends the process with its error line.
using FileModelOpener = FileModel (*)(const std::string& path);

struct ModelSpec {
  std::string_view name;                       // printed on usage and report lines
  std::span<const std::string_view> datasets;  // display order; messages only
  Factory factory;
  std::uint64_t input_len;   // floats per input window, > 0
  std::uint64_t output_len;  // floats per forecast window

  // A program whose model is a file sets these three instead of datasets,
  // factory and the lengths: its model option, its usage text and the
  // function that reads the file.
  std::string_view model_option = "--data";
  std::string_view usage = {};
  FileModelOpener open_file = nullptr;
};

}  // namespace zarn
