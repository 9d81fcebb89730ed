// The inverse DCT with SSE2 and AVX2, computing exactly what idct_block computes: 16 x 16 ->
// 32-bit products, sums modulo 2^32, one rounding per pass, outputs kept to 16 bits.
#pragma once

#include <cstdint>

#include "platform/builtins.h"

#if defined(TEMBRO_X86_SIMD)
void idct_block_sse2(std::int16_t* block);
void idct_two_blocks_sse2(std::int16_t* a, std::int16_t* b);  // one after the other
#if defined(TEMBRO_X86_AVX2)
void idct_two_blocks_avx2(std::int16_t* a, std::int16_t* b);  // one in each 128-bit lane
#endif
#endif
