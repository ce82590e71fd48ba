#pragma once
// Series decomposition of one row tile of a chunk: the moving-average trend
// and the seasonal remainder, written as the rows the head microkernels read.

#include <cstddef>

namespace zarn::dlinear::batch {

// lines: the padded input lines of a chunk (gather_padded_lines). Row vectors
// first .. first + vectors - 1 (vectors is 1, 2 or 3) are decomposed into
// seasonal and trend, each SEQ_LEN steps of `width` floats (8, 16 or 24, at
// least vectors * 8; 32-byte aligned), the rows at the start of each step.
// trend = (((0 + p[t]) + p[t+1]) + ... + p[t+24]) / 25, seasonal = x - trend.
void decompose_rows(const float* lines, std::size_t first, std::size_t vectors, float* seasonal, float* trend,
                    std::size_t width);

}  // namespace zarn::dlinear::batch
