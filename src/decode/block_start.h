// The start of a block being decoded or rebuilt from its records.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/builtins.h"

// A block of 64 coefficients whose first is `dc` and the others zero, before its values are put
// in. GCC makes a memset there a string instruction, whose start-up takes longer than the
// stores it replaces: eight 16-byte stores where SSE2 has them, the first holding the DC.
TEMBRO_ALWAYS_INLINE void start_block(std::int16_t* block, std::int16_t dc) {
#if defined(TEMBRO_X86_SIMD)
    auto* p = reinterpret_cast<__m128i*>(block);
    _mm_storeu_si128(p, _mm_cvtsi32_si128(static_cast<std::uint16_t>(dc)));
    const __m128i zero = _mm_setzero_si128();  // written out: GCC would make a loop of them a memset
    _mm_storeu_si128(p + 1, zero);
    _mm_storeu_si128(p + 2, zero);
    _mm_storeu_si128(p + 3, zero);
    _mm_storeu_si128(p + 4, zero);
    _mm_storeu_si128(p + 5, zero);
    _mm_storeu_si128(p + 6, zero);
    _mm_storeu_si128(p + 7, zero);
#else
    std::memset(block, 0, 64 * sizeof(std::int16_t));
    block[0] = dc;
#endif
}
