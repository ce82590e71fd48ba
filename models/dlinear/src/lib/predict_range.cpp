/*
 * Maps a dataset to a reference to its own batch tables, copying nothing.
 */
#include "lib/predict_range.hpp"

#include "fatal.hpp"
#include "kernels/dataset_batch_tables.hpp"

namespace zarn::dlinear {

const BatchTables& batch_tables_of(Dataset dataset) {
  switch (dataset) {
    case Dataset::ETTh1: return etth1::BATCH_TABLES;
    case Dataset::ETTh2: return etth2::BATCH_TABLES;
    case Dataset::ETTm1: return ettm1::BATCH_TABLES;
    case Dataset::ETTm2: return ettm2::BATCH_TABLES;
  }
  // Reached only by a Dataset cast from an integer outside 0 to 3.
  fatal("internal error: entered unreachable code");
}

}  // namespace zarn::dlinear
