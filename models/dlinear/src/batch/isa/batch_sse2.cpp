// The batched forward pass on 128-bit vectors: the one instantiation of the
// kernel templates for this instruction set, built for baseline x86-64 like
// everything else (SSE2 is part of it).

#include "batch/forward_chunks.hpp"
#include "simd/vector_sse2.hpp"

namespace zarn::dlinear::batch::sse2 {

extern const BatchPass PAIRS = make_batch_pass<Pairs>();
extern const BatchPass CHUNK = make_batch_pass<Chunk>();

}  // namespace zarn::dlinear::batch::sse2
