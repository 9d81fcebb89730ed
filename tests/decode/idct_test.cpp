// The inverse DCT against its worked numbers.
#include <gtest/gtest.h>

#include <array>
#include <random>

#include "decode/idct.h"

namespace {

// Pins the inverse DCT to exact integers, first one 8-value pass, then whole 8 x 8 blocks, then
// every kernel set against the plain idct_block. The transforms work in place, so inputs are
// copied wherever two results are compared. The random tests use fixed seeds, which makes a
// failing round repeatable.
std::array<std::int16_t, 8> pass(std::array<std::int16_t, 8> x) {
    idct_row(x.data());
    return x;
}

std::array<std::int16_t, 64> block_with(int index, int value) {
    std::array<std::int16_t, 64> b{};
    b[index] = static_cast<std::int16_t>(value);
    idct_block(b.data());
    return b;
}

}  // namespace

TEST(Idct, PassVectors) {
    using V = std::array<std::int16_t, 8>;
    // Each pass scales and rounds by itself: a lone first value is divided by 2√2, so 800 gives
    // 282.8, rounded to 283.
    struct Case {
        V in, out;
    } cases[] = {
        {{800, 0, 0, 0, 0, 0, 0, 0}, {283, 283, 283, 283, 283, 283, 283, 283}},
        {{0, 800, 0, 0, 0, 0, 0, 0}, {392, 333, 222, 78, -78, -222, -333, -392}},
        {{0, 0, 800, 0, 0, 0, 0, 0}, {370, 153, -153, -370, -370, -153, 153, 370}},
        {{100, 200, -50, 30, 0, 17, 0, -5}, {127, 99, 85, 79, 38, 4, -47, -103}},
    };
    for (const Case& c : cases) EXPECT_EQ(pass(c.in), c.out);
}

TEST(Idct, ColumnPassIsTheRowPassEightApart) {
    std::array<std::int16_t, 64> b{};
    const std::int16_t v[8] = {100, 200, -50, 30, 0, 17, 0, -5};
    // Only column 3 is filled, with the last input of PassVectors, so the same eight outputs are
    // due.
    for (int k = 0; k < 8; ++k) b[8 * k + 3] = v[k];
    idct_column(b.data() + 3);
    const std::int16_t expect[8] = {127, 99, 85, 79, 38, 4, -47, -103};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(b[8 * k + 3], expect[k]);
}

TEST(Idct, Blocks) {
    for (auto [dc, level] : {std::pair{160, 20}, std::pair{-992, -124}}) {
        auto b = block_with(0, dc);
        for (int k = 0; k < 64; ++k) EXPECT_EQ(b[k], level) << dc;
    }
    // Rows go first and each pass rounds, so the two directions differ by one at the ends: 320
    // becomes 157 and then 56 across, but 113 and then 55 down.
    auto h = block_with(1, 320);
    auto v = block_with(8, 320);
    const int row[8] = {56, 47, 31, 11, -11, -31, -47, -56};
    const int column[8] = {55, 47, 31, 11, -11, -31, -47, -55};
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            EXPECT_EQ(h[8 * r + c], row[c]);
            EXPECT_EQ(v[8 * r + c], column[r]);
        }
}

TEST(Idct, DcBlockEqualsTheFlatShortcut) {
    // Every multiple of 16 that 16 bits can hold; dc / 8 is then exact, with no rounding to
    // disagree about.
    for (int dc = -32768; dc <= 32752; dc += 16) {
        auto b = block_with(0, dc);
        for (int k = 0; k < 64; ++k) ASSERT_EQ(b[k], dc / 8) << dc;
    }
}

#include "run/kernel_sets.h"

TEST(Idct, HugeInputsWrapTheSameWayInEveryKernelSet) {
    // Coefficients of a broken file can be anything: the sums wrap modulo 2^32 and the outputs
    // keep their low 16 bits, in every twin alike (the sanitizer build checks it stays defined).
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        std::array<std::int16_t, 64> a;
        // Even rounds use only the two extreme values, odd rounds any 16-bit value.
        for (auto& x : a) x = static_cast<std::int16_t>(round % 2 ? rng() : (rng() % 2 ? 32767 : -32768));
        auto b = a;
        idct_block(a.data());
        for (const Kernels& k : kernel_sets()) {
            auto c = b;
            k.idct(c.data());
            ASSERT_EQ(a, c) << k.name << " " << round;
        }
    }
}

TEST(Idct, EveryKernelSetEqualsThePlainOne) {
    std::mt19937 rng(11);
    for (const Kernels& k : kernel_sets()) {
        for (int round = 0; round < 10000; ++round) {
            std::array<std::int16_t, 64> a, b;
            // Full 16-bit range, then -2048 to 2047, then -256 to 255 for half of the rounds.
            int spread = round % 4 == 0 ? 65536 : round % 4 == 1 ? 4096 : 512;
            for (auto& x : a) x = static_cast<std::int16_t>(static_cast<int>(rng() % spread) - spread / 2);
            // Leaves only the first row and two values of the second, so mostly empty blocks are
            // compared as well.
            if (round % 3 == 0)
                for (int i = 10; i < 64; ++i) a[i] = 0;
            for (auto& x : b) x = static_cast<std::int16_t>(static_cast<int>(rng() % 4096) - 2048);
            // Taken before the plain transform overwrites a and b; the pair form must give both
            // blocks the results they get singly.
            auto one = a, a2 = a, b2 = b;
            idct_block(a.data());
            idct_block(b.data());
            k.idct(one.data());
            k.idct_pair(a2.data(), b2.data());
            ASSERT_EQ(a, one) << k.name << " " << round;
            ASSERT_EQ(a, a2) << k.name << " " << round;
            ASSERT_EQ(b, b2) << k.name << " " << round;
        }
    }
}
