// The batched forward pass on 256-bit vectors: the one instantiation of the
// kernel templates for this instruction set, built with its flags
// (core/kernels.hpp).

#include "batch/forward_chunks.hpp"
#include "simd/vector_avx2.hpp"

namespace zarn::dlinear::batch::avx2 {

extern const BatchPass PAIRS = make_batch_pass<Pairs>();
extern const BatchPass CHUNK = make_batch_pass<Chunk>();

}  // namespace zarn::dlinear::batch::avx2
