#pragma once
// Each dataset's tables for the batched forward passes: its own biases and
// weights, and its head weights in the packed orders, generated at build time
// from the same weight files as its tables.

#include "etth1/model.hpp"
#include "etth2/model.hpp"
#include "ettm1/model.hpp"
#include "ettm2/model.hpp"
#include "kernels/batch_tables.hpp"

// The packed tables are defined in each dataset's generated source; the
// biases and weights are the dataset module's own.
#define ZARN_DLINEAR_BATCH_TABLES(dataset)                                                                   \
  namespace zarn::dlinear::dataset {                                                                         \
  extern const float SEASONAL_PANELS[WEIGHT_LEN];                                                            \
  extern const float SEASONAL_COLUMNS_8[WEIGHT_LEN];                                                         \
  extern const float SEASONAL_COLUMNS_16[WEIGHT_LEN];                                                        \
  extern const float TREND_PANELS[WEIGHT_LEN];                                                               \
  extern const float TREND_COLUMNS_8[WEIGHT_LEN];                                                            \
  extern const float TREND_COLUMNS_16[WEIGHT_LEN];                                                           \
  inline constexpr BatchTables BATCH_TABLES{                                                                 \
      {SEASONAL_BIAS, SEASONAL_WEIGHT, SEASONAL_PANELS, SEASONAL_COLUMNS_8, SEASONAL_COLUMNS_16},            \
      {TREND_BIAS, TREND_WEIGHT, TREND_PANELS, TREND_COLUMNS_8, TREND_COLUMNS_16}};                          \
  }

ZARN_DLINEAR_BATCH_TABLES(etth1)
ZARN_DLINEAR_BATCH_TABLES(etth2)
ZARN_DLINEAR_BATCH_TABLES(ettm1)
ZARN_DLINEAR_BATCH_TABLES(ettm2)

#undef ZARN_DLINEAR_BATCH_TABLES
