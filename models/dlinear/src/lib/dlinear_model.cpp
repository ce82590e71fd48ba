/*
 * Checks the batch's shape, then forecasts all windows in one call on the caller's thread, or,
 * with a pool, in ranges shared among its workers.
 */
#include "lib/dlinear_model.hpp"

#include "fatal.hpp"
#include "lib/predict_range.hpp"
#include "lib/shapes.hpp"

namespace zarn::dlinear {

void DLinearModel::predict(std::span<const float> x, std::span<float> y) const {
  if (!(x.size() % INPUT == 0 && y.size() == x.size() / INPUT * OUTPUT)) {
    fatal("assertion failed: x.len() % INPUT == 0 && y.len() == x.len() / INPUT * OUTPUT");
  }
  const std::size_t n = x.size() / INPUT;
  const Dataset dataset = dataset_;
  const float* in = x.data();
  float* out = y.data();
  if (!pool_) {
    predict_range(dataset, in, out, n, n);
    return;
  }
  // Also for an empty batch: a pooled model always goes through its pool.
  const WorkerPool& pool = *pool_;
  pool.run_inside([&] {
    pool.for_each_range(n, PREDICT_GRAIN, [&](std::size_t begin, std::size_t end) {
      // Ranges never overlap, so workers write y without locking; n stays the whole batch's
      // length, not this range's.
      predict_range(dataset, in + begin * INPUT, out + begin * OUTPUT, end - begin, n);
    });
  });
}

}  // namespace zarn::dlinear
