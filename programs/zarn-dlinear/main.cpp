/*
 * Passes zarn::run a spec with the program's own dataset table, model factory and fixed input and
 * output lengths.
 */
#include "cli/src/lib/run.hpp"
#include "core/shapes.hpp"
#include "model/registry.hpp"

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
