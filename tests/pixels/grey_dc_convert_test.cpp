// Grey and DC-only converters.
#include <gtest/gtest.h>

#include <vector>

#include "test_support.h"
#include "pixels/colour_convert.h"
#include "pixels/grey_dc_convert.h"
#include "state/decoder_state.h"

// Grey rounding adds 8 and drops the fraction of the sixteenth towards zero: -24 becomes -16 / 16
// and gives 127, and -25 becomes -17 / 16 and gives 127 too. So -9 is 128 here, where ycc_to_rgb
// gives 127. The result is then clamped, as 2040 would otherwise reach 256.
TEST(GreyConvert, ToSample) {
    const std::pair<int, int> cases[] = {{7, 128},    {8, 129},     {-8, 128},    {-9, 128},  {-24, 127}, {-25, 127},
                                         {2024, 255}, {2040, 255},  {-2040, 1},   {-2056, 0}, {-32768, 0}, {32767, 255}};
    for (auto [v, s] : cases) EXPECT_EQ(to_sample(v), s) << v;
}

namespace {

test::StageRecord stage;
DecoderState& state = stage.state;

// 32 lines of 64 columns hold an MCU of four blocks each way, with room for a starting column.
std::vector<std::uint8_t> plane(32 * 64);

void set_up(int h, int v, int hmax, int vmax) {
    for (int i = 0; i < 32; ++i) state.planes.line_start[0][i] = plane.data() + 64 * i;
    state.component_h[0] = h;
    state.component_v[0] = v;
    state.mcu_blocks_h = hmax;
    state.mcu_blocks_v = vmax;
    // Multiples of 16 convert without rounding: block b, column c holds level 130 + 10 * b + c, so
    // block 1, column 3 is 143. The eight rows of a block are alike.
    for (int b = 0; b < 4; ++b)
        for (int r = 0; r < 64; ++r) state.coefficients.block[0][b][0][r] = static_cast<std::int16_t>(16 * (10 * b + r % 8 + 2));  // level 130 + ...
}

int level_at(int line, int x) { return plane[64 * line + x]; }

}  // namespace

TEST(GreyConvert, UpsampledRepeatsSamples) {
    set_up(1, 1, 2, 2);  // every sample fills a 2 x 2 square
    convert_grey_upsampled(state, state.coefficients, state.planes, 0);
    for (int i = 0; i < 16; ++i)
        for (int x = 0; x < 16; ++x) EXPECT_EQ(level_at(i, x), 130 + x / 2) << i << "," << x;
    set_up(2, 1, 3, 1);  // each sample fills two columns: 24 columns show 12 samples
    convert_grey_upsampled(state, state.coefficients, state.planes, 0);
    for (int x = 0; x < 24; ++x) {
        // As in the colour converter, 3 / 2 becomes two columns a sample: column 23 shows sample
        // 11, which is block 1, column 3, level 143.
        int s = x / 2;
        EXPECT_EQ(level_at(0, x), 130 + 10 * (s / 8) + s % 8) << x;
    }
}

TEST(GreyConvert, DirectCopiesEveryBlock) {
    set_up(2, 1, 2, 1);
    convert_grey_direct(state, state.coefficients, state.planes, 8);
    // The first column passed is 8, so block 0 begins there and block 1 begins at column 16 with
    // level 140.
    for (int x = 0; x < 16; ++x) EXPECT_EQ(level_at(3, 8 + x), 130 + 10 * (x / 8) + x % 8);
}

TEST(DcConvert, ColourServesSubsampledBlocks) {
    std::vector<std::uint8_t> p[3];
    for (int k = 0; k < 3; ++k) {
        p[k].assign(4 * 16, 0);
        for (int i = 0; i < 4; ++i) state.planes.line_start[k][i] = p[k].data() + 16 * i;
        state.component_h[k] = k == 0 ? 2 : 1;
        state.component_v[k] = k == 0 ? 2 : 1;
    }
    state.mcu_blocks_h = state.mcu_blocks_v = 2;
    for (int h = 0; h < 2; ++h)
        for (int v = 0; v < 2; ++v) state.coefficients.block[0][h][v][0] = static_cast<std::int16_t>(16 * (h + 2 * v));
    // One block of each colour difference must serve all four luminance blocks, whose levels
    // differ so that a swapped position would show.
    state.coefficients.block[1][0][0][0] = -320;
    state.coefficients.block[2][0][0][0] = 320;
    // The position is counted in full-size columns, but a block yields one pixel here, so 16
    // becomes pixel 2.
    convert_dc_colour(state, state.coefficients, state.planes, 16);
    for (int h = 0; h < 2; ++h)
        for (int v = 0; v < 2; ++v) {
            std::uint8_t r, g, b;
            ycc_to_rgb(16 * (h + 2 * v), -320, 320, r, g, b);
            EXPECT_EQ(p[0][16 * v + 2 + h], r);
            EXPECT_EQ(p[1][16 * v + 2 + h], g);
            EXPECT_EQ(p[2][16 * v + 2 + h], b);
        }
    std::uint8_t r, g, b;
    ycc_to_rgb(0, -320, 320, r, g, b);
    // The loop above takes its expected values from ycc_to_rgb itself; these fixed numbers tie
    // that function down for the first pixel.
    EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{156, 121, 93}));
}

#include <random>

#include "run/kernel_sets.h"

TEST(GreyConvert, EveryKernelSetEqualsThePlainOne) {
    std::mt19937 rng(3);
    std::vector<std::uint8_t> a(32 * 64), b(32 * 64);
    for (const Kernels& k : kernel_sets()) {
        for (int round = 0; round < 500; ++round) {
            // The two expressions run through all sixteen MCU shapes from 1 x 1 to 4 x 4 blocks
            // every 16 rounds.
            state.mcu_blocks_h = 1 + round % 4;
            state.mcu_blocks_v = 1 + (round / 4) % 4;
            for (auto& h : state.coefficients.block[0])
                for (auto& v : h)
                    for (auto& x : v) x = static_cast<std::int16_t>(round % 2 ? rng() : rng() % 4200 - 2100);
            for (int i = 0; i < 32; ++i) state.planes.line_start[0][i] = a.data() + 64 * i;
            plain_kernels().grey_direct(state, state.coefficients, state.planes, 0);
            // The same line pointers now lead to b. Neither buffer is cleared between rounds, but
            // both start at zero and each round requires them equal, so whole buffers can be
            // compared.
            for (int i = 0; i < 32; ++i) state.planes.line_start[0][i] = b.data() + 64 * i;
            k.grey_direct(state, state.coefficients, state.planes, 0);
            ASSERT_EQ(a, b) << k.name << " " << round;
            if (k.rgb_grey_direct == nullptr) continue;
            // Straight into triplets: each level three times in a wider line, nothing beside it.
            constexpr std::size_t line_bytes = 3 * 131, x0 = 3;
            const int columns = 8 * state.mcu_blocks_h, lines = 8 * state.mcu_blocks_v;
            // One spare line and wide margins keep the fill value; the pixels start at byte 9 of
            // each 393-byte line.
            std::vector<std::uint8_t> expect(line_bytes * (lines + 1), 0x5A), got = expect;
            for (int i = 0; i < lines; ++i)
                for (int x = 0; x < columns; ++x)
                    for (int c = 0; c < 3; ++c) expect[line_bytes * i + 3 * (x0 + x) + c] = a[64 * i + x];
            k.rgb_grey_direct(state, state.coefficients, got.data() + 3 * x0, line_bytes);
            ASSERT_EQ(got, expect) << k.name << " triplets " << round;
        }
    }
}
