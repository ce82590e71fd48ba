/*
 * Describes the DLinear model in a ModelSpec and hands it to run_program, together with a builder
 * that also takes a thread count and a CPU list.
 */
#include <cstdlib>

#include "core/shapes.hpp"
#include "model/registry.hpp"
#include "src/program.hpp"

namespace {

zarn::FactoryResult placed_model(std::string_view data, std::uint64_t threads, std::string_view cpu_list) {
  const char* kernel = std::getenv("ZARN_KERNEL");
  // getenv returns null for an unset variable, so an empty name is passed instead.
  return zarn::dlinear::build_model(data, threads, kernel != nullptr ? kernel : "", cpu_list);
}

}  // namespace

int main() {
  const zarn::ModelSpec spec{
      .name = "zarn-dlinear-latency",
      .datasets = zarn::dlinear::DATASETS,
      .factory = zarn::dlinear::factory,
      .input_len = zarn::dlinear::INPUT,
      .output_len = zarn::dlinear::OUTPUT,
  };
  zarn::latency::run_program(spec, placed_model);
}
