#include "lib/registry.hpp"
#include "lib/shapes.hpp"
#include "run.hpp"

int main() {
  const zarn::ModelSpec spec{
      .name = "zarn-dlinear",
      .datasets = zarn::dlinear::DATASETS,
      .factory = zarn::dlinear::factory,
      .input_len = zarn::dlinear::INPUT,
      .output_len = zarn::dlinear::OUTPUT,
  };
  zarn::run(spec);
}
