#pragma once
// What every dataset module holds: its four trained tables, the same head
// weights packed for the batched kernels (all generated at build time from
// weights/<module>/ by tools/generate_tables.cpp), and its single-window
// forward pass over them. Each module instantiates this once.

#include <span>

#include "batch/batch_tables.hpp"
#include "buffers/float_array.hpp"
#include "core/shapes.hpp"
#include "modules/forward_window.hpp"

#define ZARN_DLINEAR_DECLARE_MODULE(name, module)                                                                     \
  namespace zarn::dlinear::module {                                                                                   \
  extern const float SEASONAL_BIAS[PRED_LEN];                                                                         \
  extern const float SEASONAL_WEIGHT[WEIGHT_LEN];                                                                     \
  extern const float TREND_BIAS[PRED_LEN];                                                                            \
  extern const float TREND_WEIGHT[WEIGHT_LEN];                                                                        \
  inline constexpr Tables TABLES{SEASONAL_BIAS, SEASONAL_WEIGHT, TREND_BIAS, TREND_WEIGHT};                           \
  extern const float SEASONAL_PANELS[WEIGHT_LEN];                                                                     \
  extern const float SEASONAL_COLUMNS_4[WEIGHT_LEN];                                                                  \
  extern const float SEASONAL_COLUMNS_8[WEIGHT_LEN];                                                                  \
  extern const float SEASONAL_COLUMNS_16[WEIGHT_LEN];                                                                 \
  extern const float TREND_PANELS[WEIGHT_LEN];                                                                        \
  extern const float TREND_COLUMNS_4[WEIGHT_LEN];                                                                     \
  extern const float TREND_COLUMNS_8[WEIGHT_LEN];                                                                     \
  extern const float TREND_COLUMNS_16[WEIGHT_LEN];                                                                    \
  inline constexpr BatchTables BATCH_TABLES{                                                                          \
      {SEASONAL_BIAS, SEASONAL_WEIGHT, SEASONAL_PANELS, SEASONAL_COLUMNS_4, SEASONAL_COLUMNS_8, SEASONAL_COLUMNS_16}, \
      {TREND_BIAS, TREND_WEIGHT, TREND_PANELS, TREND_COLUMNS_4, TREND_COLUMNS_8, TREND_COLUMNS_16}};                  \
  /* One window (at least INPUT floats, time-major) in, a new array of OUTPUT */                                      \
  /* floats (time-major) out. A shorter window is a fatal error naming the module. */                                 \
  FloatArray forward(std::span<const float> x);                                                                       \
  }

// The module's forward pass; expanded in the module's own model.cpp, so that
// its fatal errors name that file.
#define ZARN_DLINEAR_DEFINE_FORWARD(module)                                                                     \
  namespace zarn::dlinear::module {                                                                             \
  FloatArray forward(std::span<const float> x) { return forward_window(TABLES, x, SourceLocation::current()); } \
  }
