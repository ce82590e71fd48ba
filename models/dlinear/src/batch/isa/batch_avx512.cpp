// The batched forward pass on 512-bit vectors: the one instantiation of the
// kernel templates for this instruction set, built with its flags
// (core/kernels.hpp).

#include "batch/forward_chunks.hpp"
#include "simd/vector_avx512.hpp"

namespace zarn::dlinear::batch::avx512 {

extern const BatchPass PAIRS = make_batch_pass<Pairs>();
extern const BatchPass FED_PAIRS = make_batch_pass<FedPairs>();

}  // namespace zarn::dlinear::batch::avx512
