#include "pixels/grey_dc_convert_simd.h"

#if defined(TEMBRO_X86_SIMD)
#include <emmintrin.h>

void convert_grey_direct_sse2(const CoefficientBuffer& mcu, const PlaneLines& out, int x0) {
    const auto& blk = mcu.block;
    const __m128i eight = _mm_set1_epi16(8), fifteen = _mm_set1_epi16(15), shift = _mm_set1_epi16(128);
    for (int i = 0; i < 8 * state.mcu_blocks_v; ++i) {
        std::uint8_t* line = out.line_start[0][i] + x0;
        for (int j = 0; j < state.mcu_blocks_h; ++j) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&blk[0][j][i / 8][8 * (i % 8)]));
            // (v + 8) / 16 truncated toward zero: negative sums get 15 added before the shift.
            // The sum is formed in 16 bits; past 32,759 it would wrap, so those lanes saturate,
            // which gives 255 all the same.
            __m128i x = _mm_adds_epi16(v, eight);
            x = _mm_srai_epi16(_mm_add_epi16(x, _mm_and_si128(_mm_srai_epi16(x, 15), fifteen)), 4);
            __m128i levels = _mm_packus_epi16(_mm_add_epi16(x, shift), _mm_setzero_si128());
            _mm_storel_epi64(reinterpret_cast<__m128i*>(line + 8 * j), levels);
        }
    }
}

#endif
