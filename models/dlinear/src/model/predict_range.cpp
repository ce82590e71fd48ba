#include "model/predict_range.hpp"

#include "base/fatal.hpp"
#include "modules/dataset_modules.hpp"

namespace zarn::dlinear {

const BatchTables& batch_tables_of(Dataset dataset) {
  const auto index = static_cast<std::size_t>(dataset);
  if (index >= BATCH_TABLES_OF_DATASET.size()) fatal("internal error: entered unreachable code");
  return *BATCH_TABLES_OF_DATASET[index];
}

}  // namespace zarn::dlinear
