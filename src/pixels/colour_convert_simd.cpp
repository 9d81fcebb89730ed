#include "pixels/colour_convert_simd.h"

#if defined(TEMBRO_HAVE_SSE2_COLOUR)
#include <emmintrin.h>

#include "run/decoder_state.h"

namespace {

inline __m128i pair(int a, int b) {
    return _mm_set_epi16(static_cast<short>(b), static_cast<short>(a), static_cast<short>(b), static_cast<short>(a),
                         static_cast<short>(b), static_cast<short>(a), static_cast<short>(b), static_cast<short>(a));
}

// (4096 x (Y + 2048) + 32768 + terms) >> 16 for eight pixels, as 16-bit values; the 16-bit
// range holds every such quotient, so the pack does not saturate.
inline __m128i level(__m128i lo, __m128i hi) {
    const __m128i base = _mm_set1_epi32(4096 * 2048 + 32768);
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, base), 16), _mm_srai_epi32(_mm_add_epi32(hi, base), 16));
}

// Eight pixels: red, green, blue as 16-bit levels, not yet clamped.
inline void ycc8(__m128i y, __m128i cb, __m128i cr, __m128i& r, __m128i& g, __m128i& b) {
    const __m128i kr = pair(4096, 5743), kg = pair(4096, -1410), kb = pair(4096, 7258), kgr = pair(-2925, 0);
    const __m128i zero = _mm_setzero_si128();
    __m128i ycr_l = _mm_unpacklo_epi16(y, cr), ycr_h = _mm_unpackhi_epi16(y, cr);
    __m128i ycb_l = _mm_unpacklo_epi16(y, cb), ycb_h = _mm_unpackhi_epi16(y, cb);
    __m128i cr0_l = _mm_unpacklo_epi16(cr, zero), cr0_h = _mm_unpackhi_epi16(cr, zero);
    r = level(_mm_madd_epi16(ycr_l, kr), _mm_madd_epi16(ycr_h, kr));
    g = level(_mm_add_epi32(_mm_madd_epi16(ycb_l, kg), _mm_madd_epi16(cr0_l, kgr)),
              _mm_add_epi32(_mm_madd_epi16(ycb_h, kg), _mm_madd_epi16(cr0_h, kgr)));
    b = level(_mm_madd_epi16(ycb_l, kb), _mm_madd_epi16(ycb_h, kb));
}

inline __m128i load8(const std::int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Sixteen pixels of line i: Y from two blocks, each difference sample covering two columns.
inline void line16(int i, int x0, const std::int16_t* y0, const std::int16_t* y1, const std::int16_t* cb,
                   const std::int16_t* cr) {
    __m128i vcb = load8(cb), vcr = load8(cr);
    __m128i r0, g0, b0, r1, g1, b1;
    ycc8(load8(y0), _mm_unpacklo_epi16(vcb, vcb), _mm_unpacklo_epi16(vcr, vcr), r0, g0, b0);
    ycc8(load8(y1), _mm_unpackhi_epi16(vcb, vcb), _mm_unpackhi_epi16(vcr, vcr), r1, g1, b1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state.line_start[0][i] + x0), _mm_packus_epi16(r0, r1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state.line_start[1][i] + x0), _mm_packus_epi16(g0, g1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state.line_start[2][i] + x0), _mm_packus_epi16(b0, b1));
}

// Eight pixels of line i, one difference sample per column.
inline void line8(int i, int x0, const std::int16_t* y, const std::int16_t* cb, const std::int16_t* cr) {
    __m128i r, g, b;
    ycc8(load8(y), load8(cb), load8(cr), r, g, b);
    const __m128i zero = _mm_setzero_si128();
    _mm_storel_epi64(reinterpret_cast<__m128i*>(state.line_start[0][i] + x0), _mm_packus_epi16(r, zero));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(state.line_start[1][i] + x0), _mm_packus_epi16(g, zero));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(state.line_start[2][i] + x0), _mm_packus_epi16(b, zero));
}

}  // namespace

void convert_colour_h1v1_sse2(int x0) {
    const auto& blk = state.coefficients.block;
    for (int i = 0; i < 8; ++i) line8(i, x0, &blk[0][0][0][8 * i], &blk[1][0][0][8 * i], &blk[2][0][0][8 * i]);
}

void convert_colour_h1v2_sse2(int x0) {
    const auto& blk = state.coefficients.block;
    for (int i = 0; i < 16; ++i)
        line8(i, x0, &blk[0][0][i / 8][8 * (i % 8)], &blk[1][0][0][8 * (i / 2)], &blk[2][0][0][8 * (i / 2)]);
}

void convert_colour_h2v1_sse2(int x0) {
    const auto& blk = state.coefficients.block;
    for (int i = 0; i < 8; ++i)
        line16(i, x0, &blk[0][0][0][8 * i], &blk[0][1][0][8 * i], &blk[1][0][0][8 * i], &blk[2][0][0][8 * i]);
}

void convert_colour_h2v2_sse2(int x0) {
    const auto& blk = state.coefficients.block;
    for (int i = 0; i < 16; ++i)
        line16(i, x0, &blk[0][0][i / 8][8 * (i % 8)], &blk[0][1][i / 8][8 * (i % 8)], &blk[1][0][0][8 * (i / 2)],
               &blk[2][0][0][8 * (i / 2)]);
}

#endif
