/*
 * Computes the inverse DCT in place, as a 1-D pass over each row and then over each column. Each
 * pass rounds to 16 bits, so the order of the passes affects the result, and callers of idct_row
 * and idct_column must keep it to match idct_block. A lone DC of 800 becomes 283 along its row,
 * then 100 everywhere, which is 800 / 8.
 */
#include "decode/idct.h"

namespace {

// Sums are taken modulo 2^32 and each output keeps its low 16 bits, so that huge coefficients
// of a broken file wrap the same way on every machine; unsigned arithmetic keeps that defined.
inline std::uint32_t mul(int c, int x) { return static_cast<std::uint32_t>(c * x); }

// Adding half before the shift rounds to nearest, ties upwards: 98304 (1.5 x 65536) gives 2, and
// -32768 gives 0.
inline std::int16_t round_out(std::uint32_t sum) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>((sum + 32768u) >> 16));
}

inline void idct_pass(std::int16_t* x, int stride) {
    int x0 = x[0], x1 = x[stride], x2 = x[2 * stride], x3 = x[3 * stride];
    int x4 = x[4 * stride], x5 = x[5 * stride], x6 = x[6 * stride], x7 = x[7 * stride];

    std::uint32_t a0 = mul(23170, x0) + mul(23170, x4);
    std::uint32_t a1 = mul(23170, x0) - mul(23170, x4);
    std::uint32_t a2 = mul(12540, x2) - mul(30274, x6);
    std::uint32_t a3 = mul(30274, x2) + mul(12540, x6);
    std::uint32_t t0 = a0 + a3, t1 = a1 + a2, t2 = a1 - a2, t3 = a0 - a3;

    std::uint32_t o0 = mul(32138, x1) + mul(27246, x3) + mul(18205, x5) + mul(6393, x7);
    std::uint32_t o1 = mul(27246, x1) - mul(6393, x3) - mul(32138, x5) - mul(18205, x7);
    std::uint32_t o2 = mul(18205, x1) - mul(32138, x3) + mul(6393, x5) + mul(27246, x7);
    std::uint32_t o3 = mul(6393, x1) - mul(18205, x3) + mul(27246, x5) - mul(32138, x7);

    // The odd part changes sign between mirrored outputs, so each pair shares its sums.
    x[0] = round_out(t0 + o0);
    x[7 * stride] = round_out(t0 - o0);
    x[stride] = round_out(t1 + o1);
    x[6 * stride] = round_out(t1 - o1);
    x[2 * stride] = round_out(t2 + o2);
    x[5 * stride] = round_out(t2 - o2);
    x[3 * stride] = round_out(t3 + o3);
    x[4 * stride] = round_out(t3 - o3);
}

}  // namespace

void idct_row(std::int16_t* first) { idct_pass(first, 1); }
void idct_column(std::int16_t* first) { idct_pass(first, 8); }

void idct_block(std::int16_t* block) {
    for (int r = 0; r < 8; ++r) idct_pass(block + 8 * r, 1);
    for (int c = 0; c < 8; ++c) idct_pass(block + c, 8);
}

void idct_two_blocks(std::int16_t* a, std::int16_t* b) {
    idct_block(a);
    idct_block(b);
}
