/*
 * Ties a dataset's compiled tables to the shared engine, whose base class does the predicting;
 * only the dataset is kept here.
 */
#include "model/dlinear_model.hpp"

#include "model/predict_range.hpp"

namespace zarn::dlinear {

DLinearModel::DLinearModel(Dataset dataset, const BatchKernel& kernel, std::optional<WorkerPool> pool,
                           ScratchBlock caller_scratch) noexcept
    : ShapedModel(shaped_tables_of(dataset), kernel, std::move(pool), std::move(caller_scratch)), dataset_(dataset) {}

}  // namespace zarn::dlinear
