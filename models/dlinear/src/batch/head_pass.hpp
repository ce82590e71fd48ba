#pragma once
// How a head microkernel leaves its sums: the seasonal head writes
// seasonal_out = sum + bias; the trend head then turns that into the forecast,
// seasonal_out + (sum + bias), so the seasonal value stays the first operand.

namespace zarn::dlinear::batch {

enum class HeadPass { Seasonal, Trend };

}  // namespace zarn::dlinear::batch
