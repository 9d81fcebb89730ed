#include "pixels/colour_convert_simd.h"

#if defined(TEMBRO_X86_SIMD)
#include <emmintrin.h>
#if defined(TEMBRO_X86_AVX2)
#include <immintrin.h>
#endif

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
inline void line16(const PlaneLines& out, int i, int x0, const std::int16_t* y0, const std::int16_t* y1, const std::int16_t* cb,
                   const std::int16_t* cr) {
    __m128i vcb = load8(cb), vcr = load8(cr);
    __m128i r0, g0, b0, r1, g1, b1;
    ycc8(load8(y0), _mm_unpacklo_epi16(vcb, vcb), _mm_unpacklo_epi16(vcr, vcr), r0, g0, b0);
    ycc8(load8(y1), _mm_unpackhi_epi16(vcb, vcb), _mm_unpackhi_epi16(vcr, vcr), r1, g1, b1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.line_start[0][i] + x0), _mm_packus_epi16(r0, r1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.line_start[1][i] + x0), _mm_packus_epi16(g0, g1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.line_start[2][i] + x0), _mm_packus_epi16(b0, b1));
}

// Eight pixels of line i, one difference sample per column.
inline void line8(const PlaneLines& out, int i, int x0, const std::int16_t* y, const std::int16_t* cb, const std::int16_t* cr) {
    __m128i r, g, b;
    ycc8(load8(y), load8(cb), load8(cr), r, g, b);
    const __m128i zero = _mm_setzero_si128();
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out.line_start[0][i] + x0), _mm_packus_epi16(r, zero));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out.line_start[1][i] + x0), _mm_packus_epi16(g, zero));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out.line_start[2][i] + x0), _mm_packus_epi16(b, zero));
}

#if defined(TEMBRO_X86_AVX2)
TEMBRO_TARGET("avx2") inline __m256i pair256(int a, int b) {
    return _mm256_set1_epi32(static_cast<int>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(b)) << 16) |
                                              static_cast<std::uint16_t>(a)));
}

TEMBRO_TARGET("avx2") inline __m256i level256(__m256i lo, __m256i hi) {
    const __m256i base = _mm256_set1_epi32(4096 * 2048 + 32768);
    return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(lo, base), 16),
                              _mm256_srai_epi32(_mm256_add_epi32(hi, base), 16));
}

// The difference samples of sixteen pixels in two lanes of eight, with the red difference's
// share of green: what the lines that share them have in common.
struct Chroma16 {
    __m256i cb, cr, green_lo, green_hi;
};

TEMBRO_TARGET("avx2") inline Chroma16 chroma16(__m256i cb, __m256i cr) {
    const __m256i zero = _mm256_setzero_si256(), kgr = pair256(-2925, 0);
    return {cb, cr, _mm256_madd_epi16(_mm256_unpacklo_epi16(cr, zero), kgr), _mm256_madd_epi16(_mm256_unpackhi_epi16(cr, zero), kgr)};
}

// Sixteen pixels in two lanes of eight: red, green, blue as 16-bit levels, not yet clamped;
// every step stays within its lane, as in the SSE2 form.
TEMBRO_TARGET("avx2") inline void ycc16_with(__m256i y, const Chroma16& c, __m256i& r, __m256i& g, __m256i& b) {
    const __m256i kr = pair256(4096, 5743), kg = pair256(4096, -1410), kb = pair256(4096, 7258);
    __m256i ycr_l = _mm256_unpacklo_epi16(y, c.cr), ycr_h = _mm256_unpackhi_epi16(y, c.cr);
    __m256i ycb_l = _mm256_unpacklo_epi16(y, c.cb), ycb_h = _mm256_unpackhi_epi16(y, c.cb);
    r = level256(_mm256_madd_epi16(ycr_l, kr), _mm256_madd_epi16(ycr_h, kr));
    g = level256(_mm256_add_epi32(_mm256_madd_epi16(ycb_l, kg), c.green_lo), _mm256_add_epi32(_mm256_madd_epi16(ycb_h, kg), c.green_hi));
    b = level256(_mm256_madd_epi16(ycb_l, kb), _mm256_madd_epi16(ycb_h, kb));
}

TEMBRO_TARGET("avx2") inline void ycc16(__m256i y, __m256i cb, __m256i cr, __m256i& r, __m256i& g, __m256i& b) {
    ycc16_with(y, chroma16(cb, cr), r, g, b);
}

// Eight difference samples, each repeated for two columns.
TEMBRO_TARGET("avx2") inline __m256i doubled(const std::int16_t* samples) {
    const __m128i v = load8(samples);
    return _mm256_set_m128i(_mm_unpackhi_epi16(v, v), _mm_unpacklo_epi16(v, v));
}

TEMBRO_TARGET("avx2") inline __m256i lanes(const std::int16_t* low, const std::int16_t* high) {
    return _mm256_set_m128i(load8(high), load8(low));
}

// Sixteen pixels of a line at once: lane 0 holds pixels 0 to 7, lane 1 pixels 8 to 15.
TEMBRO_TARGET("avx2") inline void ycc_line16_avx2(const std::int16_t* y0, const std::int16_t* y1, const std::int16_t* cb,
                                                  const std::int16_t* cr, __m256i& r, __m256i& g, __m256i& b) {
    ycc16(lanes(y0, y1), doubled(cb), doubled(cr), r, g, b);
}

// Sixteen pixels of line i, lanes of eight, red, green and blue as 16-bit levels, clamped into
// the planes.
TEMBRO_TARGET("avx2") inline void store_planes16(const PlaneLines& out, int i, int x0, __m256i r, __m256i g, __m256i b) {
    __m256i rg = _mm256_permute4x64_epi64(_mm256_packus_epi16(r, g), 0xD8);  // r0-15, g0-15
    __m256i bb = _mm256_permute4x64_epi64(_mm256_packus_epi16(b, b), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.line_start[0][i] + x0), _mm256_castsi256_si128(rg));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.line_start[1][i] + x0), _mm256_extracti128_si256(rg, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.line_start[2][i] + x0), _mm256_castsi256_si128(bb));
}

TEMBRO_TARGET("avx2") inline void line16_avx2(const PlaneLines& out, int i, int x0, const std::int16_t* y0, const std::int16_t* y1,
                                                        const std::int16_t* cb, const std::int16_t* cr) {
    __m256i r, g, b;
    ycc_line16_avx2(y0, y1, cb, cr, r, g, b);
    store_planes16(out, i, x0, r, g, b);
}

// Eight pixels of two lines at once, one lane each, one difference sample per column.
TEMBRO_TARGET("avx2") inline void ycc_lines8x2_avx2(const std::int16_t* y0, const std::int16_t* y1, const std::int16_t* cb0,
                                                    const std::int16_t* cb1, const std::int16_t* cr0, const std::int16_t* cr1,
                                                    __m256i& r, __m256i& g, __m256i& b) {
    ycc16(lanes(y0, y1), lanes(cb0, cb1), lanes(cr0, cr1), r, g, b);
}

// Eight pixels of lines i (lane 0) and i + 1 (lane 1), red, green and blue as 16-bit levels,
// clamped into the planes.
TEMBRO_TARGET("avx2") inline void store_planes8x2(const PlaneLines& out, int i, int x0, __m256i r, __m256i g, __m256i b) {
    __m256i rg = _mm256_packus_epi16(r, g);  // per lane: red 0-7, green 0-7 of its line
    __m256i bb = _mm256_packus_epi16(b, b);
    __m128i rg0 = _mm256_castsi256_si128(rg), rg1 = _mm256_extracti128_si256(rg, 1);
    __m128i bb0 = _mm256_castsi256_si128(bb), bb1 = _mm256_extracti128_si256(bb, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out.line_start[0][i] + x0), rg0);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out.line_start[1][i] + x0), _mm_unpackhi_epi64(rg0, rg0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out.line_start[2][i] + x0), bb0);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out.line_start[0][i + 1] + x0), rg1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out.line_start[1][i + 1] + x0), _mm_unpackhi_epi64(rg1, rg1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out.line_start[2][i + 1] + x0), bb1);
}

TEMBRO_TARGET("avx2") inline void lines8x2_avx2(const PlaneLines& out, int i, int x0, const std::int16_t* y0, const std::int16_t* y1,
                                                          const std::int16_t* cb0, const std::int16_t* cb1,
                                                          const std::int16_t* cr0, const std::int16_t* cr1) {
    __m256i r, g, b;
    ycc_lines8x2_avx2(y0, y1, cb0, cb1, cr0, cr1, r, g, b);
    store_planes8x2(out, i, x0, r, g, b);
}

// Shuffles of a lane holding red 0-7 and green 0-7, and of one holding blue 0-7 twice, into the
// first 16 bytes of eight triplets and their last 8 (0x80: a zero byte, to be or-ed).
struct TripletMasks {
    std::uint8_t rg_head[32], b_head[32], rg_tail[32], b_tail[32];
};

constexpr TripletMasks make_triplet_masks() {
    TripletMasks m{};
    for (int lane = 0; lane < 2; ++lane)
        for (int q = 0; q < 16; ++q) {
            const int at = 16 * lane + q;
            for (int part = 0; part < 2; ++part) {
                const int byte = 16 * part + q;  // of the 24
                const int p = byte / 3, c = byte % 3;
                const bool used = byte < 24;
                const auto rg = static_cast<std::uint8_t>(used && c == 0 ? p : used && c == 1 ? 8 + p : 0x80);
                const auto bl = static_cast<std::uint8_t>(used && c == 2 ? p : 0x80);
                (part == 0 ? m.rg_head : m.rg_tail)[at] = rg;
                (part == 0 ? m.b_head : m.b_tail)[at] = bl;
            }
        }
    return m;
}
alignas(32) constexpr TripletMasks triplet_masks = make_triplet_masks();

TEMBRO_TARGET("avx2") inline __m256i mask(const std::uint8_t* m) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(m)); }

// Eight pixels of each lane, red, green and blue as 16-bit levels, clamped into 24 bytes at
// `lane0` and 24 at `lane1`.
TEMBRO_TARGET("avx2") inline void store_triplets(__m256i r, __m256i g, __m256i b, std::uint8_t* lane0, std::uint8_t* lane1) {
    const __m256i rg = _mm256_packus_epi16(r, g), bb = _mm256_packus_epi16(b, b);
    const __m256i head = _mm256_or_si256(_mm256_shuffle_epi8(rg, mask(triplet_masks.rg_head)),
                                         _mm256_shuffle_epi8(bb, mask(triplet_masks.b_head)));
    const __m256i tail = _mm256_or_si256(_mm256_shuffle_epi8(rg, mask(triplet_masks.rg_tail)),
                                         _mm256_shuffle_epi8(bb, mask(triplet_masks.b_tail)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lane0), _mm256_castsi256_si128(head));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(lane0 + 16), _mm256_castsi256_si128(tail));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lane1), _mm256_extracti128_si256(head, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(lane1 + 16), _mm256_extracti128_si256(tail, 1));
}

// What a colour difference sample adds to the luminance of each level before the division by
// 16: (4096 x (Y + 2048) + 32768 + terms) >> 16 is (Y + ((terms + 4096 x 2048 + 32768) >> 12))
// >> 4, as Y's term is a multiple of 4096. Where every difference sample lies in
// [-16384, 16383] such a term lies in the 16-bit range, and a saturating 16-bit add then clamps
// exactly as the 32-bit sum would: two operations a level for each pixel instead of eight.
constexpr int fast_difference_limit = 16384;

// Whether the 128 samples at cb and at cr all lie within the limit.
TEMBRO_TARGET("avx2") inline bool differences_near(const std::int16_t* cb, const std::int16_t* cr) {
    const __m256i offset = _mm256_set1_epi16(fast_difference_limit);
    __m256i any = _mm256_setzero_si256();
    for (int k = 0; k < 64; k += 16) {
        // Outside the limit exactly where the offset sample's sign bit is set.
        any = _mm256_or_si256(any, _mm256_add_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(cb + k)), offset));
        any = _mm256_or_si256(any, _mm256_add_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(cr + k)), offset));
    }
    return _mm256_testz_si256(any, _mm256_set1_epi16(static_cast<short>(0x8000))) != 0;
}

// The terms of red, green and blue for sixteen difference samples, in their order.
struct Terms16 {
    __m256i r, g, b;
};

TEMBRO_TARGET("avx2") inline __m256i term16(__m256i lo, __m256i hi, __m256i factors) {
    const __m256i base = _mm256_set1_epi32(4096 * 2048 + 32768);
    return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(lo, factors), base), 12),
                              _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(hi, factors), base), 12));
}

// Red's and blue's in 16 bits: with 5743 = 4096 + 1647 and 7258 = 8192 - 934 the whole part
// comes out of the division, and the rest, a product over 4096, is the high half of the
// product by 16 times the factor, which a multiplication keeping the high half gives floored.
// Green's two products need the 32-bit sum.
TEMBRO_TARGET("avx2") inline Terms16 terms16(const std::int16_t* cb, const std::int16_t* cr) {
    const __m256i vcb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cb));
    const __m256i vcr = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cr));
    const __m256i lo = _mm256_unpacklo_epi16(vcb, vcr), hi = _mm256_unpackhi_epi16(vcb, vcr);
    const __m256i base = _mm256_set1_epi16(2048 + 8);
    const __m256i red = _mm256_add_epi16(_mm256_add_epi16(vcr, _mm256_mulhi_epi16(vcr, _mm256_set1_epi16(16 * 1647))), base);
    const __m256i blue = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_add_epi16(vcb, vcb), _mm256_mulhi_epi16(vcb, _mm256_set1_epi16(16 * -934))), base);
    return {red, term16(lo, hi, pair256(-1410, -2925)), blue};
}

// Sixteen pixels in two lanes of eight, from their luminance and terms, to `store`: two halves
// of line i, or lines i and i + 1, as `store` takes them.
template <class Store>
TEMBRO_TARGET("avx2") inline void line_with_terms(int i, __m256i y, const Terms16& t, const Store& store) {
    store(i, _mm256_srai_epi16(_mm256_adds_epi16(y, t.r), 4), _mm256_srai_epi16(_mm256_adds_epi16(y, t.g), 4),
          _mm256_srai_epi16(_mm256_adds_epi16(y, t.b), 4));
}

// Where the levels go: the row's triplets, lane 1 `lane1` bytes after lane 0 (24 for the two
// halves of a line, a line's bytes for the next line); or the planes.
struct ToTriplets {
    std::uint8_t* pixels;
    std::size_t line_bytes, lane1;
    TEMBRO_TARGET("avx2") void operator()(int i, __m256i r, __m256i g, __m256i b) const {
        std::uint8_t* line = pixels + static_cast<std::size_t>(i) * line_bytes;
        store_triplets(r, g, b, line, line + lane1);
    }
};

struct ToPlanes {
    const PlaneLines& out;
    int x0;
    TEMBRO_TARGET("avx2") void operator()(int i, __m256i r, __m256i g, __m256i b) const { store_planes16(out, i, x0, r, g, b); }
};

// Lines i and i + 1 in lanes 0 and 1, into the planes.
struct ToPlaneLines {
    const PlaneLines& out;
    int x0;
    TEMBRO_TARGET("avx2") void operator()(int i, __m256i r, __m256i g, __m256i b) const { store_planes8x2(out, i, x0, r, g, b); }
};

// A 4:4:4 MCU whose difference samples lie within the limit, two lines at a time to `store`.
template <class Store>
TEMBRO_TARGET("avx2") inline void colour_h1v1_near(const CoefficientBuffer& mcu, Store store) {
    const auto& blk = mcu.block;
    for (int i = 0; i < 8; i += 2)
        line_with_terms(i, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&blk[0][0][0][8 * i])),
                        terms16(&blk[1][0][0][8 * i], &blk[2][0][0][8 * i]), store);
}

// A 4:2:2 (vy 1) or 4:2:0 (vy 2) MCU whose difference samples lie within the limit, line by
// line to `store`. Two rows of difference samples at a time, and the lines they serve.
template <int vy, class Store>
TEMBRO_TARGET("avx2") inline void colour_h2_near(const CoefficientBuffer& mcu, Store store) {
    const auto& blk = mcu.block;
    for (int j = 0; j < 8; j += 2) {
        const Terms16 t = terms16(&blk[1][0][0][8 * j], &blk[2][0][0][8 * j]);  // lane 0 row j, lane 1 row j + 1
        // Each sample doubled for the two columns it covers, lane 0 for pixels 0 to 7 and lane 1
        // for 8 to 15: in `near` for row j, in `far` for row j + 1.
        const __m256i r_lo = _mm256_unpacklo_epi16(t.r, t.r), r_hi = _mm256_unpackhi_epi16(t.r, t.r);
        const __m256i g_lo = _mm256_unpacklo_epi16(t.g, t.g), g_hi = _mm256_unpackhi_epi16(t.g, t.g);
        const __m256i b_lo = _mm256_unpacklo_epi16(t.b, t.b), b_hi = _mm256_unpackhi_epi16(t.b, t.b);
        const Terms16 near{_mm256_permute2x128_si256(r_lo, r_hi, 0x20), _mm256_permute2x128_si256(g_lo, g_hi, 0x20),
                           _mm256_permute2x128_si256(b_lo, b_hi, 0x20)};
        const Terms16 far{_mm256_permute2x128_si256(r_lo, r_hi, 0x31), _mm256_permute2x128_si256(g_lo, g_hi, 0x31),
                          _mm256_permute2x128_si256(b_lo, b_hi, 0x31)};
        // The lines served lie in one row of luminance blocks.
        const int line = vy * j;
        const std::int16_t* y0 = &blk[0][0][line / 8][8 * (line % 8)];
        const std::int16_t* y1 = &blk[0][1][line / 8][8 * (line % 8)];
        for (int k = 0; k < 2 * vy; ++k) line_with_terms(line + k, lanes(y0 + 8 * k, y1 + 8 * k), k < vy ? near : far, store);
    }
}

#endif

}  // namespace

#if defined(TEMBRO_X86_AVX2)
TEMBRO_TARGET("avx2") void convert_colour_h1v1_avx2(const DecoderState&, const CoefficientBuffer& mcu, const PlaneLines& out, int x0) {
    const auto& blk = mcu.block;
    if (differences_near(&blk[1][0][0][0], &blk[2][0][0][0])) {
        colour_h1v1_near(mcu, ToPlaneLines{out, x0});
        return;
    }
    for (int i = 0; i < 8; i += 2)
        lines8x2_avx2(out, i, x0, &blk[0][0][0][8 * i], &blk[0][0][0][8 * i + 8], &blk[1][0][0][8 * i],
                      &blk[1][0][0][8 * i + 8], &blk[2][0][0][8 * i], &blk[2][0][0][8 * i + 8]);
}

TEMBRO_TARGET("avx2") void convert_colour_h1v2_avx2(const DecoderState&, const CoefficientBuffer& mcu, const PlaneLines& out, int x0) {
    const auto& blk = mcu.block;
    for (int i = 0; i < 16; i += 2) {
        const std::int16_t* cb = &blk[1][0][0][8 * (i / 2)];
        const std::int16_t* cr = &blk[2][0][0][8 * (i / 2)];
        lines8x2_avx2(out, i, x0, &blk[0][0][i / 8][8 * (i % 8)], &blk[0][0][i / 8][8 * (i % 8) + 8], cb, cb, cr, cr);
    }
}

TEMBRO_TARGET("avx2") void convert_colour_h2v1_avx2(const DecoderState&, const CoefficientBuffer& mcu, const PlaneLines& out, int x0) {
    const auto& blk = mcu.block;
    if (differences_near(&blk[1][0][0][0], &blk[2][0][0][0])) {
        colour_h2_near<1>(mcu, ToPlanes{out, x0});
        return;
    }
    for (int i = 0; i < 8; ++i)
        line16_avx2(out, i, x0, &blk[0][0][0][8 * i], &blk[0][1][0][8 * i], &blk[1][0][0][8 * i], &blk[2][0][0][8 * i]);
}

TEMBRO_TARGET("avx2") void convert_colour_h2v2_avx2(const DecoderState&, const CoefficientBuffer& mcu, const PlaneLines& out, int x0) {
    const auto& blk = mcu.block;
    if (differences_near(&blk[1][0][0][0], &blk[2][0][0][0])) {
        colour_h2_near<2>(mcu, ToPlanes{out, x0});
        return;
    }
    for (int i = 0; i < 16; ++i)
        line16_avx2(out, i, x0, &blk[0][0][i / 8][8 * (i % 8)], &blk[0][1][i / 8][8 * (i % 8)], &blk[1][0][0][8 * (i / 2)],
                    &blk[2][0][0][8 * (i / 2)]);
}

TEMBRO_TARGET("avx2") void rgb_colour_h1v1_avx2(const DecoderState&, const CoefficientBuffer& mcu, std::uint8_t* pixels, std::size_t line_bytes) {
    const auto& blk = mcu.block;
    if (differences_near(&blk[1][0][0][0], &blk[2][0][0][0])) {
        colour_h1v1_near(mcu, ToTriplets{pixels, line_bytes, line_bytes});
        return;
    }
    for (int i = 0; i < 8; i += 2, pixels += 2 * line_bytes) {
        __m256i r, g, b;
        ycc_lines8x2_avx2(&blk[0][0][0][8 * i], &blk[0][0][0][8 * i + 8], &blk[1][0][0][8 * i], &blk[1][0][0][8 * i + 8],
                          &blk[2][0][0][8 * i], &blk[2][0][0][8 * i + 8], r, g, b);
        store_triplets(r, g, b, pixels, pixels + line_bytes);
    }
}

TEMBRO_TARGET("avx2") void rgb_colour_h1v2_avx2(const DecoderState&, const CoefficientBuffer& mcu, std::uint8_t* pixels, std::size_t line_bytes) {
    const auto& blk = mcu.block;
    for (int i = 0; i < 16; i += 2, pixels += 2 * line_bytes) {
        const std::int16_t* cb = &blk[1][0][0][8 * (i / 2)];
        const std::int16_t* cr = &blk[2][0][0][8 * (i / 2)];
        __m256i r, g, b;
        ycc_lines8x2_avx2(&blk[0][0][i / 8][8 * (i % 8)], &blk[0][0][i / 8][8 * (i % 8) + 8], cb, cb, cr, cr, r, g, b);
        store_triplets(r, g, b, pixels, pixels + line_bytes);
    }
}

TEMBRO_TARGET("avx2") void rgb_colour_h2v1_avx2(const DecoderState&, const CoefficientBuffer& mcu, std::uint8_t* pixels, std::size_t line_bytes) {
    const auto& blk = mcu.block;
    if (differences_near(&blk[1][0][0][0], &blk[2][0][0][0])) {
        colour_h2_near<1>(mcu, ToTriplets{pixels, line_bytes, 24});
        return;
    }
    for (int i = 0; i < 8; ++i, pixels += line_bytes) {
        __m256i r, g, b;
        ycc_line16_avx2(&blk[0][0][0][8 * i], &blk[0][1][0][8 * i], &blk[1][0][0][8 * i], &blk[2][0][0][8 * i], r, g, b);
        store_triplets(r, g, b, pixels, pixels + 24);
    }
}

TEMBRO_TARGET("avx2") void rgb_colour_h2v2_avx2(const DecoderState&, const CoefficientBuffer& mcu, std::uint8_t* pixels, std::size_t line_bytes) {
    const auto& blk = mcu.block;
    if (differences_near(&blk[1][0][0][0], &blk[2][0][0][0])) {
        colour_h2_near<2>(mcu, ToTriplets{pixels, line_bytes, 24});
        return;
    }
    for (int j = 0; j < 8; ++j) {
        const Chroma16 c = chroma16(doubled(&blk[1][0][0][8 * j]), doubled(&blk[2][0][0][8 * j]));  // lines 2j and 2j + 1
        for (int i = 2 * j; i < 2 * j + 2; ++i, pixels += line_bytes) {
            __m256i r, g, b;
            ycc16_with(lanes(&blk[0][0][i / 8][8 * (i % 8)], &blk[0][1][i / 8][8 * (i % 8)]), c, r, g, b);
            store_triplets(r, g, b, pixels, pixels + 24);
        }
    }
}

#endif

void convert_colour_h1v1_sse2(const DecoderState&, const CoefficientBuffer& mcu, const PlaneLines& out, int x0) {
    const auto& blk = mcu.block;
    for (int i = 0; i < 8; ++i) line8(out, i, x0, &blk[0][0][0][8 * i], &blk[1][0][0][8 * i], &blk[2][0][0][8 * i]);
}

void convert_colour_h1v2_sse2(const DecoderState&, const CoefficientBuffer& mcu, const PlaneLines& out, int x0) {
    const auto& blk = mcu.block;
    for (int i = 0; i < 16; ++i)
        line8(out, i, x0, &blk[0][0][i / 8][8 * (i % 8)], &blk[1][0][0][8 * (i / 2)], &blk[2][0][0][8 * (i / 2)]);
}

void convert_colour_h2v1_sse2(const DecoderState&, const CoefficientBuffer& mcu, const PlaneLines& out, int x0) {
    const auto& blk = mcu.block;
    for (int i = 0; i < 8; ++i)
        line16(out, i, x0, &blk[0][0][0][8 * i], &blk[0][1][0][8 * i], &blk[1][0][0][8 * i], &blk[2][0][0][8 * i]);
}

void convert_colour_h2v2_sse2(const DecoderState&, const CoefficientBuffer& mcu, const PlaneLines& out, int x0) {
    const auto& blk = mcu.block;
    for (int i = 0; i < 16; ++i)
        line16(out, i, x0, &blk[0][0][i / 8][8 * (i % 8)], &blk[0][1][i / 8][8 * (i % 8)], &blk[1][0][0][8 * (i / 2)],
               &blk[2][0][0][8 * (i / 2)]);
}

#endif
