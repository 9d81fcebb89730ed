/*
 * Runs the inverse DCT on whole vectors, eight 1-D transforms at a time, with the same constants
 * and rounding as idct_pass. A block is loaded by rows, transposed, passed, transposed back and
 * passed again, so the second pass handles the columns and leaves the result in row order. The
 * AVX2 half does the same for two blocks at once, one in each 128-bit lane, and no step before the
 * final store moves data between lanes. A change to the arithmetic in one version has to be made
 * in the others and in idct.cpp, or their outputs differ.
 */
#include "decode/idct_simd.h"

#include "decode/idct.h"

#if defined(TEMBRO_X86_SIMD)
#include <emmintrin.h>
#if defined(TEMBRO_X86_AVX2)
#include <immintrin.h>
#endif

namespace {

// _mm_set_epi16 takes the highest element first, so a lands in the even positions and b in the odd
// ones. With x and y interleaved the same way, _mm_madd_epi16 then gives a * x + b * y in each
// 32-bit element.
inline __m128i pair(int a, int b) { return _mm_set_epi16(static_cast<short>(b), static_cast<short>(a), static_cast<short>(b), static_cast<short>(a), static_cast<short>(b), static_cast<short>(a), static_cast<short>(b), static_cast<short>(a)); }

// Transposes 8 x 8 values in three rounds of interleaving, of 16, 32 and 64 bits. For the first
// output, a0 starts with element 0 of r0 and r1, b0 with element 0 of r0 to r3, and the last round
// joins b0 and b4 into element 0 of all eight.
inline void transpose(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3, __m128i& r4, __m128i& r5, __m128i& r6, __m128i& r7) {
    __m128i a0 = _mm_unpacklo_epi16(r0, r1), a1 = _mm_unpackhi_epi16(r0, r1);
    __m128i a2 = _mm_unpacklo_epi16(r2, r3), a3 = _mm_unpackhi_epi16(r2, r3);
    __m128i a4 = _mm_unpacklo_epi16(r4, r5), a5 = _mm_unpackhi_epi16(r4, r5);
    __m128i a6 = _mm_unpacklo_epi16(r6, r7), a7 = _mm_unpackhi_epi16(r6, r7);
    __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r0 = _mm_unpacklo_epi64(b0, b4);
    r1 = _mm_unpackhi_epi64(b0, b4);
    r2 = _mm_unpacklo_epi64(b1, b5);
    r3 = _mm_unpackhi_epi64(b1, b5);
    r4 = _mm_unpacklo_epi64(b2, b6);
    r5 = _mm_unpackhi_epi64(b2, b6);
    r6 = _mm_unpacklo_epi64(b3, b7);
    r7 = _mm_unpackhi_epi64(b3, b7);
}

// The rounded sums >> 16 for two halves, then their low 16 bits side by side (the shifted
// values already lie in the 16-bit range, so packing does not saturate). The rounding's 32768
// is in the sums already: it is added once to the two even terms that every output sums.
inline __m128i round_pack(__m128i lo, __m128i hi) {
    // The low half goes first, which restores the order that the unpacklo and unpackhi steps
    // split. The arithmetic shift gives the same low 16 bits as the unsigned shift in round_out.
    return _mm_packs_epi32(_mm_srai_epi32(lo, 16), _mm_srai_epi32(hi, 16));
}

// One pass on eight vectors x0..x7, each holding the same position of eight 1-D transforms.
inline void pass(__m128i* x) {
    // Each pair holds the factors of two inputs: c04m gives x0 - x4 and c26a gives 12540 * x2 -
    // 30274 * x6. No factor exceeds 32138 in size, so the sum of two products stays below 2^31 and
    // only the later additions can wrap.
    const __m128i c04p = pair(23170, 23170), c04m = pair(23170, -23170);
    const __m128i c26a = pair(12540, -30274), c26b = pair(30274, 12540);
    const __m128i o0a = pair(32138, 27246), o0b = pair(18205, 6393);
    const __m128i o1a = pair(27246, -6393), o1b = pair(-32138, -18205);
    const __m128i o2a = pair(18205, -32138), o2b = pair(6393, 27246);
    const __m128i o3a = pair(6393, -18205), o3b = pair(27246, -32138);

    // Interleaving puts the two inputs of a product pair side by side; the l vectors cover
    // transforms 0 to 3 and the h vectors 4 to 7. All inputs are taken from x here, so the stores
    // at the end may overwrite it.
    __m128i x04l = _mm_unpacklo_epi16(x[0], x[4]), x04h = _mm_unpackhi_epi16(x[0], x[4]);
    __m128i x26l = _mm_unpacklo_epi16(x[2], x[6]), x26h = _mm_unpackhi_epi16(x[2], x[6]);
    __m128i x13l = _mm_unpacklo_epi16(x[1], x[3]), x13h = _mm_unpackhi_epi16(x[1], x[3]);
    __m128i x57l = _mm_unpacklo_epi16(x[5], x[7]), x57h = _mm_unpackhi_epi16(x[5], x[7]);

    const __m128i half = _mm_set1_epi32(32768);
    // The half must go into a0 and a1 alone. a2, a3 and the odd sums are subtracted in some of the
    // outputs, where a half added to them would turn into -32768.
    __m128i a0l = _mm_add_epi32(_mm_madd_epi16(x04l, c04p), half), a0h = _mm_add_epi32(_mm_madd_epi16(x04h, c04p), half);
    __m128i a1l = _mm_add_epi32(_mm_madd_epi16(x04l, c04m), half), a1h = _mm_add_epi32(_mm_madd_epi16(x04h, c04m), half);
    __m128i a2l = _mm_madd_epi16(x26l, c26a), a2h = _mm_madd_epi16(x26h, c26a);
    __m128i a3l = _mm_madd_epi16(x26l, c26b), a3h = _mm_madd_epi16(x26h, c26b);
    __m128i t0l = _mm_add_epi32(a0l, a3l), t0h = _mm_add_epi32(a0h, a3h);
    __m128i t3l = _mm_sub_epi32(a0l, a3l), t3h = _mm_sub_epi32(a0h, a3h);
    __m128i t1l = _mm_add_epi32(a1l, a2l), t1h = _mm_add_epi32(a1h, a2h);
    __m128i t2l = _mm_sub_epi32(a1l, a2l), t2h = _mm_sub_epi32(a1h, a2h);

    // One odd sum for all eight transforms: ca holds the factors of x1 and x3, cb those of x5 and
    // x7.
    auto odd = [&](const __m128i& ca, const __m128i& cb, __m128i& lo, __m128i& hi) {
        lo = _mm_add_epi32(_mm_madd_epi16(x13l, ca), _mm_madd_epi16(x57l, cb));
        hi = _mm_add_epi32(_mm_madd_epi16(x13h, ca), _mm_madd_epi16(x57h, cb));
    };
    __m128i p0l, p0h, p1l, p1h, p2l, p2h, p3l, p3h;
    odd(o0a, o0b, p0l, p0h);
    odd(o1a, o1b, p1l, p1h);
    odd(o2a, o2b, p2l, p2h);
    odd(o3a, o3b, p3l, p3h);

    x[0] = round_pack(_mm_add_epi32(t0l, p0l), _mm_add_epi32(t0h, p0h));
    x[7] = round_pack(_mm_sub_epi32(t0l, p0l), _mm_sub_epi32(t0h, p0h));
    x[1] = round_pack(_mm_add_epi32(t1l, p1l), _mm_add_epi32(t1h, p1h));
    x[6] = round_pack(_mm_sub_epi32(t1l, p1l), _mm_sub_epi32(t1h, p1h));
    x[2] = round_pack(_mm_add_epi32(t2l, p2l), _mm_add_epi32(t2h, p2h));
    x[5] = round_pack(_mm_sub_epi32(t2l, p2l), _mm_sub_epi32(t2h, p2h));
    x[3] = round_pack(_mm_add_epi32(t3l, p3l), _mm_add_epi32(t3h, p3h));
    x[4] = round_pack(_mm_sub_epi32(t3l, p3l), _mm_sub_epi32(t3h, p3h));
}

}  // namespace

// Loads and stores are the unaligned kind, so the block needs no 16-byte alignment.
void idct_block_sse2(std::int16_t* block) {
    __m128i x[8];
    auto* p = reinterpret_cast<__m128i*>(block);
    for (int k = 0; k < 8; ++k) x[k] = _mm_loadu_si128(p + k);
    // Rows first: with the block transposed, each vector holds one position of every row.
    transpose(x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7]);
    pass(x);
    // Back to row order: x[k] is now row k, which is also position k of every column, just what
    // the second pass needs. Its output is in row order already, so no third transpose follows.
    transpose(x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7]);
    pass(x);
    for (int k = 0; k < 8; ++k) _mm_storeu_si128(p + k, x[k]);
}

#if defined(TEMBRO_X86_AVX2)
namespace {

// The same pass and transpose with 256-bit vectors: every instruction works within its lane.
TEMBRO_TARGET("avx2") inline __m256i pair256(int a, int b) {
    // a is cut to 16 bits before the OR because the sign bits of a negative a, such as -32138,
    // would otherwise overwrite b in the upper half.
    return _mm256_set1_epi32(static_cast<int>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(b)) << 16) |
                                              static_cast<std::uint16_t>(a)));
}

// The unpack instructions work within each 128-bit lane, so this is two separate 8 x 8 transposes,
// one per block.
TEMBRO_TARGET("avx2") inline void transpose256(__m256i* r) {
    __m256i a0 = _mm256_unpacklo_epi16(r[0], r[1]), a1 = _mm256_unpackhi_epi16(r[0], r[1]);
    __m256i a2 = _mm256_unpacklo_epi16(r[2], r[3]), a3 = _mm256_unpackhi_epi16(r[2], r[3]);
    __m256i a4 = _mm256_unpacklo_epi16(r[4], r[5]), a5 = _mm256_unpackhi_epi16(r[4], r[5]);
    __m256i a6 = _mm256_unpacklo_epi16(r[6], r[7]), a7 = _mm256_unpackhi_epi16(r[6], r[7]);
    __m256i b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
    __m256i b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
    __m256i b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
    __m256i b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
    r[0] = _mm256_unpacklo_epi64(b0, b4);
    r[1] = _mm256_unpackhi_epi64(b0, b4);
    r[2] = _mm256_unpacklo_epi64(b1, b5);
    r[3] = _mm256_unpackhi_epi64(b1, b5);
    r[4] = _mm256_unpacklo_epi64(b2, b6);
    r[5] = _mm256_unpackhi_epi64(b2, b6);
    r[6] = _mm256_unpacklo_epi64(b3, b7);
    r[7] = _mm256_unpackhi_epi64(b3, b7);
}

// The pack also stays within lanes, so each block's low and high halves meet in the right order
// without a permute.
TEMBRO_TARGET("avx2") inline __m256i round_pack256(__m256i lo, __m256i hi) {
    return _mm256_packs_epi32(_mm256_srai_epi32(lo, 16), _mm256_srai_epi32(hi, 16));
}

// One half of an odd sum; the factors are given in the order x1, x3, x5, x7.
TEMBRO_TARGET("avx2") inline void odd256(__m256i x13, __m256i x57, int c1, int c3, int c5, int c7, __m256i& out) {
    out = _mm256_add_epi32(_mm256_madd_epi16(x13, pair256(c1, c3)), _mm256_madd_epi16(x57, pair256(c5, c7)));
}

TEMBRO_TARGET("avx2") inline void pass256(__m256i* x) {
    const __m256i c04p = pair256(23170, 23170), c04m = pair256(23170, -23170);
    const __m256i c26a = pair256(12540, -30274), c26b = pair256(30274, 12540);
    __m256i x04l = _mm256_unpacklo_epi16(x[0], x[4]), x04h = _mm256_unpackhi_epi16(x[0], x[4]);
    __m256i x26l = _mm256_unpacklo_epi16(x[2], x[6]), x26h = _mm256_unpackhi_epi16(x[2], x[6]);
    __m256i x13l = _mm256_unpacklo_epi16(x[1], x[3]), x13h = _mm256_unpackhi_epi16(x[1], x[3]);
    __m256i x57l = _mm256_unpacklo_epi16(x[5], x[7]), x57h = _mm256_unpackhi_epi16(x[5], x[7]);
    const __m256i half = _mm256_set1_epi32(32768);  // the rounding, in every output's sum
    // As in pass, the rounding goes into a0 and a1 only, since the other terms are also
    // subtracted.
    __m256i a0l = _mm256_add_epi32(_mm256_madd_epi16(x04l, c04p), half), a0h = _mm256_add_epi32(_mm256_madd_epi16(x04h, c04p), half);
    __m256i a1l = _mm256_add_epi32(_mm256_madd_epi16(x04l, c04m), half), a1h = _mm256_add_epi32(_mm256_madd_epi16(x04h, c04m), half);
    __m256i a2l = _mm256_madd_epi16(x26l, c26a), a2h = _mm256_madd_epi16(x26h, c26a);
    __m256i a3l = _mm256_madd_epi16(x26l, c26b), a3h = _mm256_madd_epi16(x26h, c26b);
    __m256i t0l = _mm256_add_epi32(a0l, a3l), t0h = _mm256_add_epi32(a0h, a3h);
    __m256i t3l = _mm256_sub_epi32(a0l, a3l), t3h = _mm256_sub_epi32(a0h, a3h);
    __m256i t1l = _mm256_add_epi32(a1l, a2l), t1h = _mm256_add_epi32(a1h, a2h);
    __m256i t2l = _mm256_sub_epi32(a1l, a2l), t2h = _mm256_sub_epi32(a1h, a2h);
    __m256i p0l, p0h, p1l, p1h, p2l, p2h, p3l, p3h;
    // Each sum is made twice with the same factors, for the l and the h halves; the two calls must
    // stay alike.
    odd256(x13l, x57l, 32138, 27246, 18205, 6393, p0l);
    odd256(x13h, x57h, 32138, 27246, 18205, 6393, p0h);
    odd256(x13l, x57l, 27246, -6393, -32138, -18205, p1l);
    odd256(x13h, x57h, 27246, -6393, -32138, -18205, p1h);
    odd256(x13l, x57l, 18205, -32138, 6393, 27246, p2l);
    odd256(x13h, x57h, 18205, -32138, 6393, 27246, p2h);
    odd256(x13l, x57l, 6393, -18205, 27246, -32138, p3l);
    odd256(x13h, x57h, 6393, -18205, 27246, -32138, p3h);
    x[0] = round_pack256(_mm256_add_epi32(t0l, p0l), _mm256_add_epi32(t0h, p0h));
    x[7] = round_pack256(_mm256_sub_epi32(t0l, p0l), _mm256_sub_epi32(t0h, p0h));
    x[1] = round_pack256(_mm256_add_epi32(t1l, p1l), _mm256_add_epi32(t1h, p1h));
    x[6] = round_pack256(_mm256_sub_epi32(t1l, p1l), _mm256_sub_epi32(t1h, p1h));
    x[2] = round_pack256(_mm256_add_epi32(t2l, p2l), _mm256_add_epi32(t2h, p2h));
    x[5] = round_pack256(_mm256_sub_epi32(t2l, p2l), _mm256_sub_epi32(t2h, p2h));
    x[3] = round_pack256(_mm256_add_epi32(t3l, p3l), _mm256_add_epi32(t3h, p3h));
    x[4] = round_pack256(_mm256_sub_epi32(t3l, p3l), _mm256_sub_epi32(t3h, p3h));
}

}  // namespace

// Call this only on a processor that has AVX2. The results equal those of two idct_block calls.
TEMBRO_TARGET("avx2") void idct_two_blocks_avx2(std::int16_t* a, std::int16_t* b) {
    __m256i x[8];
    auto* pa = reinterpret_cast<__m128i*>(a);
    auto* pb = reinterpret_cast<__m128i*>(b);
    // The first argument becomes the high lane, so b lies high and a low; the stores below rely on
    // this.
    for (int k = 0; k < 8; ++k) x[k] = _mm256_set_m128i(_mm_loadu_si128(pb + k), _mm_loadu_si128(pa + k));
    transpose256(x);
    pass256(x);
    transpose256(x);
    pass256(x);
    for (int k = 0; k < 8; ++k) {
        _mm_storeu_si128(pa + k, _mm256_castsi256_si128(x[k]));
        _mm_storeu_si128(pb + k, _mm256_extracti128_si256(x[k], 1));
    }
}

#endif

// Gives the same results as idct_two_blocks_avx2 where only SSE2 is at hand.
void idct_two_blocks_sse2(std::int16_t* a, std::int16_t* b) {
    idct_block_sse2(a);
    idct_block_sse2(b);
}

#endif
