// The batched forward pass on 256-bit vectors: the one instantiation of the
// kernel templates for this instruction set, built with -mavx2 (see
// models/dlinear/CMakeLists.txt).

#include "kernels/forward_chunks.hpp"
#include "kernels/kernel_entries.hpp"
#include "kernels/vector_avx2.hpp"

namespace zarn::dlinear {

extern const BatchKernel AVX2_KERNEL{batch::Avx2::NAME, Isa::Avx2,
                                     batch::ChunkLayout<batch::Avx2::LANES>::CHUNK_WINDOWS,
                                     sizeof(batch::Scratch<batch::Avx2>), batch::forward_chunks<batch::Avx2>};

}  // namespace zarn::dlinear
