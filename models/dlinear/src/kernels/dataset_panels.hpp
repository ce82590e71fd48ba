#pragma once
// Each dataset's head weights in panel order (generated at build time from the
// same weight files as its tables), with its biases: the tables of the batched
// forward pass.

#include "etth1/model.hpp"
#include "etth2/model.hpp"
#include "ettm1/model.hpp"
#include "ettm2/model.hpp"
#include "kernels/panel_tables.hpp"

namespace zarn::dlinear::etth1 {
extern const float SEASONAL_PANELS[WEIGHT_LEN];
extern const float TREND_PANELS[WEIGHT_LEN];
inline constexpr PanelTables PANEL_TABLES{SEASONAL_BIAS, SEASONAL_PANELS, TREND_BIAS, TREND_PANELS};
}  // namespace zarn::dlinear::etth1

namespace zarn::dlinear::etth2 {
extern const float SEASONAL_PANELS[WEIGHT_LEN];
extern const float TREND_PANELS[WEIGHT_LEN];
inline constexpr PanelTables PANEL_TABLES{SEASONAL_BIAS, SEASONAL_PANELS, TREND_BIAS, TREND_PANELS};
}  // namespace zarn::dlinear::etth2

namespace zarn::dlinear::ettm1 {
extern const float SEASONAL_PANELS[WEIGHT_LEN];
extern const float TREND_PANELS[WEIGHT_LEN];
inline constexpr PanelTables PANEL_TABLES{SEASONAL_BIAS, SEASONAL_PANELS, TREND_BIAS, TREND_PANELS};
}  // namespace zarn::dlinear::ettm1

namespace zarn::dlinear::ettm2 {
extern const float SEASONAL_PANELS[WEIGHT_LEN];
extern const float TREND_PANELS[WEIGHT_LEN];
inline constexpr PanelTables PANEL_TABLES{SEASONAL_BIAS, SEASONAL_PANELS, TREND_BIAS, TREND_PANELS};
}  // namespace zarn::dlinear::ettm2
