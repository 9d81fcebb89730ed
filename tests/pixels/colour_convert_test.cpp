// Colour conversion: the worked values, and each fast path against the general converter.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "test_support.h"
#include "pixels/colour_convert.h"
#include "state/kernels.h"
#include "state/decoder_state.h"

namespace {

// Three kinds of helper write into this one record: set_layout gives the sampling factors, the mcu
// functions fill the coefficients, and TestPlanes points the output lines at its own buffers. A
// plane converter reads the first two and writes through the third, so all three must be in place
// before it is called.
test::StageRecord stage;
DecoderState& state = stage.state;

std::array<int, 3> rgb(int y, int cb, int cr) {
    std::uint8_t r, g, b;
    ycc_to_rgb(y, cb, cr, r, g, b);
    return {r, g, b};
}

// Planes of 32 lines x 32 columns for one MCU.
struct TestPlanes {
    std::vector<std::uint8_t> data[3];
    // Constructing an object redirects the converters' output to it, so the latest one constructed
    // receives the pixels. The buffers start at zero, which lets a comparison of whole planes show
    // bytes written beside the MCU as well.
    TestPlanes() {
        for (int p = 0; p < 3; ++p) {
            data[p].assign(32 * 32, 0);
            for (int i = 0; i < 32; ++i) state.planes.line_start[p][i] = data[p].data() + 32 * i;
        }
    }
};

void set_layout(std::array<int, 6> f) {  // H0 V0 H1 V1 H2 V2
    for (int k = 0; k < 3; ++k) {
        state.component_h[k] = f[2 * k];
        state.component_v[k] = f[2 * k + 1];
    }
    // The MCU is as large as the largest factor of any component, which need not be the luminance:
    // {1, 1, 1, 2, 1, 2} gives 1 x 2 blocks.
    state.mcu_blocks_h = std::max({f[0], f[2], f[4]});
    state.mcu_blocks_v = std::max({f[1], f[3], f[5]});
}

void random_mcu(std::mt19937& rng) {
    // Sixteen units make one level around 128, so 2300 is over 143 levels and passes both ends of
    // 0 to 255; some samples therefore reach the clamps. Blocks that the current layout does not
    // use are filled too.
    std::uniform_int_distribution<int> d(-2300, 2300);
    for (auto& s : state.coefficients.block)
        for (auto& h : s)
            for (auto& v : h)
                for (auto& x : v) x = static_cast<std::int16_t>(d(rng));
}

void wide_random_mcu(std::mt19937& rng) {
    for (auto& s : state.coefficients.block)
        for (auto& h : s)
            for (auto& v : h)
                for (auto& x : v) x = static_cast<std::int16_t>(rng());
}

// Luminance at its extremes or anywhere in the 16-bit range; colour differences at the edges of
// [-16384, 16383], where the 4:2:0 converters' 16-bit terms come nearest saturating, or with one
// sample outside, where those terms would saturate and give another level.
void edge_mcu(std::mt19937& rng, bool one_outside) {
    std::uniform_int_distribution<int> pick(0, 2), near(-16384, 16383), any(-32768, 32767), far(16384, 32767);
    for (auto& h : state.coefficients.block[0])
        for (auto& v : h)
            for (auto& x : v) {
                // About a third of the samples sit at each extreme and the rest fall anywhere
                // between, so extremes of luminance and colour difference often meet in one pixel.
                const int p = pick(rng);
                x = static_cast<std::int16_t>(p == 0 ? -32768 : p == 1 ? 32767 : any(rng));
            }
    for (int slot = 1; slot < 3; ++slot)
        for (auto& h : state.coefficients.block[slot])
            for (auto& v : h)
                for (auto& x : v) {
                    const int p = pick(rng);
                    x = static_cast<std::int16_t>(p == 0 ? -16384 : p == 1 ? 16383 : near(rng));
                }
    if (one_outside) {
        // The sample goes into the first block of a colour difference, which is in use even when
        // that component has just one block in the MCU.
        auto& x = state.coefficients.block[1 + pick(rng) % 2][0][0][std::uniform_int_distribution<int>(0, 63)(rng)];
        // The negative side is shifted by one to match the uneven limits: 16384 becomes -16385 and
        // 32767 becomes -32768, so no value falls back inside the range.
        x = static_cast<std::int16_t>(pick(rng) == 0 ? -far(rng) - 1 : far(rng));
    }
}

// Most rounds in a photograph's range; every tenth over the whole 16-bit range, where the clamps
// work, and two in ten at the 4:2:0 converters' limit.
void mcu_of_round(std::mt19937& rng, int round) {
    // This runs in every round, even where a wider filling then overwrites it. Remainder 5 stays
    // within the limits and remainder 6 puts one sample beyond them, so both sides of the boundary
    // are met.
    random_mcu(rng);
    if (round % 10 == 0) wide_random_mcu(rng);
    if (round % 10 == 5 || round % 10 == 6) edge_mcu(rng, round % 10 == 6);
}

}  // namespace

TEST(ColourConvert, WorkedValues) {
    struct Case {
        int y, cb, cr;
        std::array<int, 3> out;
    } cases[] = {
        {0, 0, 0, {128, 128, 128}},      {7, 0, 0, {128, 128, 128}},       {-8, 0, 0, {128, 128, 128}},
        {8, 0, 0, {129, 129, 129}},      {-9, 0, 0, {127, 127, 127}},      {0, -320, 320, {156, 121, 93}},
        {1600, 0, 800, {255, 192, 228}}, {-2048, -10, 0, {0, 0, 0}},       {2032, 0, 0, {255, 255, 255}},
        {0, 2032, 0, {128, 84, 255}},    {0, 0, 2032, {255, 37, 128}},     {0, 0, -2048, {0, 219, 128}},
        {0, -2048, 0, {128, 172, 0}},    {32767, 32767, 32767, {255, 9, 255}}, {-32768, -32768, -32768, {0, 248, 0}},
    };
    // Halves round upwards: 8 gives 129, -8 gives 128, and -9 falls to 127. Clamping comes last:
    // with all inputs at 32767 green is 9, but it would be 0 if luminance were cut to 255 before
    // the colour differences were taken off.
    for (const Case& c : cases) EXPECT_EQ(rgb(c.y, c.cb, c.cr), c.out) << c.y << " " << c.cb << " " << c.cr;
}

TEST(ColourConvert, FastPathsEqualTheGeneralConverter) {
    struct Case {
        std::array<int, 6> factors;
        Converter fast;
    } cases[] = {
        {{1, 1, 1, 1, 1, 1}, convert_colour_h1v1},
        {{2, 1, 1, 1, 1, 1}, convert_colour_h2v1},
        {{1, 2, 1, 1, 1, 1}, convert_colour_h1v2},
        {{2, 2, 1, 1, 1, 1}, convert_colour_h2v2},
    };
    std::mt19937 rng(1);
    TestPlanes general, fast;
    for (const Case& c : cases) {
        set_layout(c.factors);
        for (int round = 0; round < 50; ++round) {
            random_mcu(rng);
            TestPlanes a;
            convert_colour_upsampled(state, state.coefficients, state.planes, 8);
            auto from_general = a.data;
            // Constructing b moves the output lines away from a, so the general converter must
            // have run by now.
            TestPlanes b;
            // The last argument is the first column to write; from 8, the widest MCU here ends
            // before column 24 of 32.
            c.fast(state, state.coefficients, state.planes, 8);
            for (int p = 0; p < 3; ++p) ASSERT_EQ(b.data[p], from_general[p]) << c.factors[0] << "x" << c.factors[1];
        }
    }
}

TEST(ColourConvert, GeneralConverterRepeatsSamples) {
    TestPlanes planes;
    // Luminance 3 x 1, colour differences 2 x 1: each difference sample fills two columns.
    set_layout({3, 1, 2, 1, 1, 1});
    for (auto& s : state.coefficients.block)
        for (auto& h : s)
            for (auto& v : h)
                for (auto& x : v) x = 0;
    // Sample n of the top row holds 16 * n, counted across two blocks, so sample 8 is the first of
    // the second block and each column tells which sample it came from.
    for (int b = 0; b < 2; ++b)
        for (int c = 0; c < 8; ++c) state.coefficients.block[1][b][0][c] = static_cast<std::int16_t>(16 * (8 * b + c));
    convert_colour_upsampled(state, state.coefficients, state.planes, 0);
    for (int x = 0; x < 24; ++x) {
        // The ratio 3 / 2 is not whole and each sample is repeated twice: column 23 shows sample
        // 11, and samples 12 to 15 are not shown.
        int cb = 16 * (x / 2);
        // Blue is the plane to look at, since red does not depend on cb.
        EXPECT_EQ(planes.data[2][x], rgb(0, cb, 0)[2]) << x;
    }
    // Luminance 1 x 1 with colour differences 1 x 2: luminance row i / 2 serves line i.
    set_layout({1, 1, 1, 2, 1, 2});
    for (int r = 0; r < 8; ++r) state.coefficients.block[0][0][0][8 * r] = static_cast<std::int16_t>(160 * r);
    // The first of these blocks still holds the ramp from above, which would tint the greys
    // expected below.
    for (auto& x : state.coefficients.block[1][0][0]) x = 0;
    for (auto& x : state.coefficients.block[1][0][1]) x = 0;
    for (auto& x : state.coefficients.block[2][0][0]) x = 0;
    for (auto& x : state.coefficients.block[2][0][1]) x = 0;
    convert_colour_upsampled(state, state.coefficients, state.planes, 0);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(planes.data[0][32 * i], rgb(160 * (i / 2), 0, 0)[0]) << i;
}

#include "run/kernel_sets.h"

TEST(ColourConvert, EveryKernelSetEqualsThePlainOne) {
    struct Case {
        std::array<int, 6> factors;
        Converter Kernels::*converter;
    } cases[] = {
        {{1, 1, 1, 1, 1, 1}, &Kernels::colour_h1v1},
        {{2, 1, 1, 1, 1, 1}, &Kernels::colour_h2v1},
        {{1, 2, 1, 1, 1, 1}, &Kernels::colour_h1v2},
        {{2, 2, 1, 1, 1, 1}, &Kernels::colour_h2v2},
    };
    // One generator runs on through all the sets, so each set meets different values, while the
    // fixed seed makes a failure repeatable.
    std::mt19937 rng(5);
    for (const Kernels& k : kernel_sets()) {
        for (const Case& c : cases) {
            set_layout(c.factors);
            for (int round = 0; round < 300; ++round) {
                mcu_of_round(rng, round);
                // The plain result is made first and copied before b takes over the output lines.
                // Starting at column 16, a 16-column MCU ends exactly at the end of a 32-byte
                // line, so a write past its right edge would land in the next line and show.
                TestPlanes a;
                (plain_kernels().*c.converter)(state, state.coefficients, state.planes, 16);
                auto expect = a.data;
                TestPlanes b;
                (k.*c.converter)(state, state.coefficients, state.planes, 16);
                for (int p = 0; p < 3; ++p) ASSERT_EQ(b.data[p], expect[p]) << k.name << " " << c.factors[0] << "x" << c.factors[1];
            }
        }
    }
}

// The converters straight into triplets against the plain planes read out pixel by pixel: the
// MCU's lines in a wider row, and not a byte beside them touched.
TEST(ColourConvert, EveryPixelConverterEqualsThePlainPlanes) {
    struct Case {
        std::array<int, 6> factors;
        Converter Kernels::*converter;
        PixelConverter Kernels::*pixels;
        int columns, lines;
    } cases[] = {
        {{1, 1, 1, 1, 1, 1}, &Kernels::colour_h1v1, &Kernels::rgb_h1v1, 8, 8},
        {{2, 1, 1, 1, 1, 1}, &Kernels::colour_h2v1, &Kernels::rgb_h2v1, 16, 8},
        {{1, 2, 1, 1, 1, 1}, &Kernels::colour_h1v2, &Kernels::rgb_h1v2, 8, 16},
        {{2, 2, 1, 1, 1, 1}, &Kernels::colour_h2v2, &Kernels::rgb_h2v2, 16, 16},
    };
    // A line is 111 bytes and the MCU starts at byte 15, so 16 columns fill bytes 15 to 62 and
    // leave a margin on both sides.
    constexpr std::size_t line_bytes = 3 * 37, x0 = 5;  // a line longer than the MCU, at an odd place
    std::mt19937 rng(9);
    for (const Kernels& k : kernel_sets()) {
        for (const Case& c : cases) {
            if (k.*c.pixels == nullptr) continue;  // such a set writes the planes
            set_layout(c.factors);
            for (int round = 0; round < 100; ++round) {
                mcu_of_round(rng, round);
                TestPlanes a;
                (plain_kernels().*c.converter)(state, state.coefficients, state.planes, 0);
                // Both buffers start as 0xA5 with one spare line below the MCU. The copy is taken
                // before any pixels go into expect, so got holds nothing of the answer, and
                // comparing whole buffers shows a changed margin.
                std::vector<std::uint8_t> expect(line_bytes * (c.lines + 1), 0xA5), got = expect;
                for (int i = 0; i < c.lines; ++i)
                    for (int x = 0; x < c.columns; ++x)
                        for (int p = 0; p < 3; ++p) expect[line_bytes * i + 3 * (x0 + x) + p] = a.data[p][32 * i + x];
                (k.*c.pixels)(state, state.coefficients, got.data() + 3 * x0, line_bytes);
                ASSERT_EQ(got, expect) << k.name << " " << c.factors[0] << "x" << c.factors[1];
            }
        }
    }
}
