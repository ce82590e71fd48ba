// The batched forward pass on 512-bit vectors: the one instantiation of the
// kernel templates for this instruction set, built with -mavx512f (see
// models/dlinear/CMakeLists.txt).

#include "kernels/forward_chunks.hpp"
#include "kernels/kernel_entries.hpp"
#include "kernels/vector_avx512.hpp"

namespace zarn::dlinear {

extern const BatchKernel AVX512_KERNEL{batch::Avx512::NAME, Isa::Avx512,
                                       batch::ChunkLayout<batch::Avx512::LANES>::CHUNK_WINDOWS,
                                       sizeof(batch::Scratch<batch::Avx512>), batch::forward_chunks<batch::Avx512>};

}  // namespace zarn::dlinear
