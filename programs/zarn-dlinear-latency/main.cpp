#include "core/shapes.hpp"
#include "model/registry.hpp"
#include "src/program.hpp"

int main() {
  const zarn::ModelSpec spec{
      .name = "zarn-dlinear-latency",
      .datasets = zarn::dlinear::DATASETS,
      .factory = zarn::dlinear::factory,
      .input_len = zarn::dlinear::INPUT,
      .output_len = zarn::dlinear::OUTPUT,
  };
  zarn::latency::run_program(spec);
}
