// The batched forward pass on 256-bit vectors: the one instantiation of the
// kernel templates for this instruction set, built with -mavx2 (see
// models/dlinear/CMakeLists.txt).

#include "batch/batch_kernel.hpp"
#include "batch/forward_chunks.hpp"
#include "simd/vector_avx2.hpp"

namespace zarn::dlinear::batch::avx2 {

extern const BatchKernel KERNEL = make_batch_kernel<Vector>(Isa::Avx2);
extern const BatchKernel CHUNK_KERNEL = make_batch_kernel<ChunkTiles>(Isa::Avx2);

}  // namespace zarn::dlinear::batch::avx2
