#include "pixels/grey_dc_convert_simd.h"

#if defined(TEMBRO_X86_SIMD)
#include <emmintrin.h>
#include <tmmintrin.h>

namespace {

// Eight samples of a block line to levels, in the low half.
inline __m128i levels8(const std::int16_t* samples) {
    const __m128i eight = _mm_set1_epi16(8), fifteen = _mm_set1_epi16(15), shift = _mm_set1_epi16(128);
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples));
    // (v + 8) / 16 truncated toward zero: negative sums get 15 added before the shift. The sum
    // is formed in 16 bits; past 32,759 it would wrap, so those lanes saturate, which gives 255
    // all the same.
    __m128i x = _mm_adds_epi16(v, eight);
    x = _mm_srai_epi16(_mm_add_epi16(x, _mm_and_si128(_mm_srai_epi16(x, 15), fifteen)), 4);
    return _mm_packus_epi16(_mm_add_epi16(x, shift), _mm_setzero_si128());
}

// Levels 0 to 7 each three times: the first 16 bytes and the last 8.
alignas(16) constexpr std::uint8_t thrice_head[16] = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5};
alignas(16) constexpr std::uint8_t thrice_tail[16] = {5, 5, 6, 6, 6, 7, 7, 7, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

}  // namespace

void convert_grey_direct_sse2(const CoefficientBuffer& mcu, const PlaneLines& out, int x0) {
    const auto& blk = mcu.block;
    for (int i = 0; i < 8 * state.mcu_blocks_v; ++i) {
        std::uint8_t* line = out.line_start[0][i] + x0;
        for (int j = 0; j < state.mcu_blocks_h; ++j)
            _mm_storel_epi64(reinterpret_cast<__m128i*>(line + 8 * j), levels8(&blk[0][j][i / 8][8 * (i % 8)]));
    }
}

TEMBRO_TARGET("ssse3") void rgb_grey_direct_ssse3(const CoefficientBuffer& mcu, std::uint8_t* pixels, std::size_t line_bytes) {
    const auto& blk = mcu.block;
    const __m128i head = _mm_load_si128(reinterpret_cast<const __m128i*>(thrice_head));
    const __m128i tail = _mm_load_si128(reinterpret_cast<const __m128i*>(thrice_tail));
    for (int i = 0; i < 8 * state.mcu_blocks_v; ++i, pixels += line_bytes)
        for (int j = 0; j < state.mcu_blocks_h; ++j) {
            const __m128i levels = levels8(&blk[0][j][i / 8][8 * (i % 8)]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + 24 * j), _mm_shuffle_epi8(levels, head));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(pixels + 24 * j + 16), _mm_shuffle_epi8(levels, tail));
        }
}

#endif
