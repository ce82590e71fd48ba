#pragma once
// Every dataset module (modules/dataset_module.hpp), declared from the one
// list in core/datasets.hpp, and the tables of a Dataset value.

#include <array>

#include "core/datasets.hpp"
#include "modules/dataset_module.hpp"

ZARN_DLINEAR_DATASETS(ZARN_DLINEAR_DECLARE_MODULE)

namespace zarn::dlinear {

#define ZARN_DLINEAR_MODULE_TABLES(name, module) module::TABLES,
#define ZARN_DLINEAR_MODULE_BATCH_TABLES(name, module) &module::BATCH_TABLES,
// Indexed by Dataset value.
inline constexpr std::array TABLES_OF_DATASET{ZARN_DLINEAR_DATASETS(ZARN_DLINEAR_MODULE_TABLES)};
inline constexpr std::array BATCH_TABLES_OF_DATASET{ZARN_DLINEAR_DATASETS(ZARN_DLINEAR_MODULE_BATCH_TABLES)};
#undef ZARN_DLINEAR_MODULE_TABLES
#undef ZARN_DLINEAR_MODULE_BATCH_TABLES

}  // namespace zarn::dlinear
