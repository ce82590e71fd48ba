// The batched forward pass on 256-bit vectors; this file alone is built with
// -mavx2.

#include "kernels/forward_chunks.hpp"
#include "kernels/kernel_entries.hpp"
#include "kernels/vector_avx2.hpp"

namespace zarn::dlinear {

extern const BatchKernel AVX2_KERNEL{batch::Avx2::NAME, Isa::Avx2,
                                     batch::ChunkLayout<batch::Avx2::LANES>::CHUNK_WINDOWS,
                                     sizeof(batch::Scratch<batch::Avx2>), batch::forward_chunks<batch::Avx2>};

}  // namespace zarn::dlinear
