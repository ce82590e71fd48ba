// The batched forward pass on 512-bit vectors: the one instantiation of the
// kernel templates for this instruction set, built with -mavx512f (see
// models/dlinear/CMakeLists.txt).

#include "batch/batch_kernel.hpp"
#include "batch/forward_chunks.hpp"
#include "simd/vector_avx512.hpp"

namespace zarn::dlinear::batch::avx512 {

extern const BatchKernel KERNEL = make_batch_kernel<Vector>(Isa::Avx512);

}  // namespace zarn::dlinear::batch::avx512
