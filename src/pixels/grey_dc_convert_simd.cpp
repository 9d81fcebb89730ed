#include "pixels/grey_dc_convert_simd.h"

#if defined(TEMBRO_X86_SIMD)
#include <emmintrin.h>
#include <tmmintrin.h>
#if defined(TEMBRO_X86_AVX2)
#include <immintrin.h>
#endif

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

TEMBRO_TARGET("ssse3") inline void store_thrice(__m128i levels, std::uint8_t* to) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_shuffle_epi8(levels, _mm_load_si128(reinterpret_cast<const __m128i*>(thrice_head))));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to + 16),
                     _mm_shuffle_epi8(levels, _mm_load_si128(reinterpret_cast<const __m128i*>(thrice_tail))));
}

#if defined(TEMBRO_X86_AVX2)
// Sixteen samples, two lanes of eight, to levels in each lane's low half, as levels8.
TEMBRO_TARGET("avx2") inline __m256i levels16(__m256i v) {
    const __m256i eight = _mm256_set1_epi16(8), fifteen = _mm256_set1_epi16(15), shift = _mm256_set1_epi16(128);
    __m256i x = _mm256_adds_epi16(v, eight);
    x = _mm256_srai_epi16(_mm256_add_epi16(x, _mm256_and_si256(_mm256_srai_epi16(x, 15), fifteen)), 4);
    return _mm256_packus_epi16(_mm256_add_epi16(x, shift), _mm256_setzero_si256());
}

// Each lane's eight levels three times: 24 bytes at lane0 and 24 at lane1.
TEMBRO_TARGET("avx2") inline void store_thrice16(__m256i levels, std::uint8_t* lane0, std::uint8_t* lane1) {
    const __m256i head = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(thrice_head)));
    const __m256i tail = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(thrice_tail)));
    const __m256i h = _mm256_shuffle_epi8(levels, head), t = _mm256_shuffle_epi8(levels, tail);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lane0), _mm256_castsi256_si128(h));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(lane0 + 16), _mm256_castsi256_si128(t));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lane1), _mm256_extracti128_si256(h, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(lane1 + 16), _mm256_extracti128_si256(t, 1));
}
// Line i of luminance blocks j and j + 1, one lane each.
TEMBRO_TARGET("avx2") inline __m256i pair_of_blocks(const CoefficientBuffer& mcu, int j, int i) {
    const auto& blk = mcu.block;
    return _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&blk[0][j + 1][i / 8][8 * (i % 8)])),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(&blk[0][j][i / 8][8 * (i % 8)])));
}
#endif

}  // namespace

void convert_grey_direct_sse2(const DecoderState& state, const CoefficientBuffer& mcu, const PlaneLines& out, int x0) {
    const auto& blk = mcu.block;
    for (int i = 0; i < 8 * state.mcu_blocks_v; ++i) {
        std::uint8_t* line = out.line_start[0][i] + x0;
        for (int j = 0; j < state.mcu_blocks_h; ++j)
            _mm_storel_epi64(reinterpret_cast<__m128i*>(line + 8 * j), levels8(&blk[0][j][i / 8][8 * (i % 8)]));
    }
}

TEMBRO_TARGET("ssse3") void rgb_grey_direct_ssse3(const DecoderState& state, const CoefficientBuffer& mcu, std::uint8_t* pixels, std::size_t line_bytes) {
    const auto& blk = mcu.block;
    // The layout read once: the stores could alias the record.
    const int lines = 8 * state.mcu_blocks_v, blocks = state.mcu_blocks_h;
    for (int i = 0; i < lines; ++i, pixels += line_bytes)
        for (int j = 0; j < blocks; ++j) store_thrice(levels8(&blk[0][j][i / 8][8 * (i % 8)]), pixels + 24 * j);
}

#if defined(TEMBRO_X86_AVX2)
// Two lines of a one-block MCU at a time, or two blocks of a line.
TEMBRO_TARGET("avx2") void rgb_grey_direct_avx2(const DecoderState& state, const CoefficientBuffer& mcu, std::uint8_t* pixels, std::size_t line_bytes) {
    const auto& blk = mcu.block;
    const int lines = 8 * state.mcu_blocks_v, blocks = state.mcu_blocks_h;
    if (blocks == 1) {
        for (int i = 0; i < lines; i += 2, pixels += 2 * line_bytes) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&blk[0][0][i / 8][8 * (i % 8)]));
            store_thrice16(levels16(v), pixels, pixels + line_bytes);
        }
        return;
    }
    // The luminance of 4:2:0 and 4:2:2 in a loop of its own, two blocks a step without the
    // general loop's tests.
    if (blocks == 2) {
        for (int i = 0; i < lines; ++i, pixels += line_bytes) store_thrice16(levels16(pair_of_blocks(mcu, 0, i)), pixels, pixels + 24);
        return;
    }
    for (int i = 0; i < lines; ++i, pixels += line_bytes) {
        const int at = 8 * (i % 8);
        int j = 0;
        for (; j + 1 < blocks; j += 2) {
            store_thrice16(levels16(pair_of_blocks(mcu, j, i)), pixels + 24 * j, pixels + 24 * j + 24);
        }
        if (j < blocks) store_thrice(levels8(&blk[0][j][i / 8][at]), pixels + 24 * j);
    }
}
#endif

#endif
