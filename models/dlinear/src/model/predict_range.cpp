#include "model/predict_range.hpp"

#include <array>

#include "base/fatal.hpp"
#include "modules/dataset_modules.hpp"

namespace zarn::dlinear {
namespace {

// One shared head pair each; the generated tables are finite (generate_tables
// refuses anything else).
#define ZARN_DLINEAR_MODULE_SHAPED_TABLES(name, module) \
  ShapedTables{BUILT_IN_SHAPE, {&module::BATCH_TABLES.seasonal, &module::BATCH_TABLES.trend}, {}, true},
const std::array SHAPED_TABLES_OF_DATASET{ZARN_DLINEAR_DATASETS(ZARN_DLINEAR_MODULE_SHAPED_TABLES)};
#undef ZARN_DLINEAR_MODULE_SHAPED_TABLES

}  // namespace

const ShapedTables& shaped_tables_of(Dataset dataset) {
  const auto index = static_cast<std::size_t>(dataset);
  if (index >= SHAPED_TABLES_OF_DATASET.size()) fatal("internal error: entered unreachable code");
  return SHAPED_TABLES_OF_DATASET[index];
}

}  // namespace zarn::dlinear
