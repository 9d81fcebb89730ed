// The inverse DCT with SSE2, computing exactly what idct_block computes: 16 x 16 -> 32-bit
// products, sums modulo 2^32, one rounding per pass, outputs kept to 16 bits.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#define TEMBRO_HAVE_SSE2 1
void idct_block_sse2(std::int16_t* block);
#endif

// The fastest form this machine runs.
void idct_block_fast(std::int16_t* block);
// Two blocks at once where the processor has AVX2 (one in each 128-bit lane); otherwise one
// after the other.
void idct_two_blocks_fast(std::int16_t* a, std::int16_t* b);
