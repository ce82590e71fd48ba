// The batched forward pass on 128-bit vectors: the one instantiation of the
// kernel templates for this instruction set, built for baseline x86-64 like everything else (SSE2 is part of it).

#include "batch/batch_kernel.hpp"
#include "batch/forward_chunks.hpp"
#include "simd/vector_sse2.hpp"

namespace zarn::dlinear::batch::sse2 {

extern const BatchKernel KERNEL = make_batch_kernel<Vector>(Isa::Sse2);
extern const BatchKernel CHUNK_KERNEL = make_batch_kernel<ChunkTiles>(Isa::Sse2);

}  // namespace zarn::dlinear::batch::sse2
