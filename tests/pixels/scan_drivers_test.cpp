// The driver's choice of decoder, converter and writer, and its walk over a picture.
#include <gtest/gtest.h>

#include "decode/block_decoders.h"
#include "jpeg_builder.h"
#include "output/eighth_writers.h"
#include "output/row_writers.h"
#include "output/scaled_writers.h"
#include "pixels/colour_convert.h"
#include "pixels/colour_convert_simd.h"
#include "pixels/grey_dc_convert.h"
#include "pixels/scan_drivers.h"
#include "run/decoder_state.h"
#include "test_support.h"

namespace {

// A SIMD twin counts as the converter it stands for.
void (*plain(void (*c)(int)))(int) {
#if defined(__SSE2__)
    if (c == convert_grey_direct_sse2) return convert_grey_direct;
#endif
#if defined(TEMBRO_HAVE_SSE2_COLOUR)
    if (c == convert_colour_h1v1_sse2) return convert_colour_h1v1;
    if (c == convert_colour_h2v1_sse2) return convert_colour_h2v1;
    if (c == convert_colour_h1v2_sse2) return convert_colour_h1v2;
    if (c == convert_colour_h2v2_sse2) return convert_colour_h2v2;
    // The null test keeps a null converter from being taken for an AVX2 twin that is itself null.
    if (c != nullptr && c == convert_colour_h1v1_avx2) return convert_colour_h1v1;
    if (c != nullptr && c == convert_colour_h1v2_avx2) return convert_colour_h1v2;
    if (c != nullptr && c == convert_colour_h2v1_avx2) return convert_colour_h2v1;
    if (c != nullptr && c == convert_colour_h2v2_avx2) return convert_colour_h2v2;
#endif
    return c;
}

// The six numbers are the horizontal and vertical factors of the three components in turn. The
// state is cleared first, since clearing it later would wipe the factors set here.
void layout(std::array<int, 6> f) {
    clear_state();
    state.component_count = 3;
    state.Hmax = std::max({f[0], f[2], f[4]});
    state.Vmax = std::max({f[1], f[3], f[5]});
    state.mcu_hmax = state.Hmax;
    state.mcu_vmax = state.Vmax;
    for (int k = 0; k < 3; ++k) {
        state.frame_components[k] = {k + 1, f[2 * k], f[2 * k + 1], 0, 0};
        state.scan_components[k] = {k + 1, 0, 0, k};
    }
}

}  // namespace

TEST(ScanDrivers, SelectionForInterleavedScans) {
    using Conv = void (*)(int);
    // Each row gives the factors and the mode, then the plan they must lead to. The steps are 8
    // times the largest factors, so 4 x 1 luma moves 32 columns and 8 lines per MCU. Chroma at 2 x
    // 2 beside 2 x 2 luma goes to the general upsampling converter, although no component is
    // smaller than another. In mode 1 the luma factors alone decide: at the maximum they allow the
    // direct copy, below it they need upsampling.
    struct Case {
        std::array<int, 6> f;
        int mode;
        void (*decoder)();
        Conv converter;
        void (*writer)(int);
        int step_x, step_y;
    } cases[] = {
        {{1, 1, 1, 1, 1, 1}, 0, decode_mcu_full, convert_colour_h1v1, write_rows_colour, 8, 8},
        {{2, 1, 1, 1, 1, 1}, 0, decode_mcu_full, convert_colour_h2v1, write_rows_colour, 16, 8},
        {{1, 2, 1, 1, 1, 1}, 2, decode_mcu_full, convert_colour_h1v2, write_rows_colour_half, 8, 16},
        {{2, 2, 1, 1, 1, 1}, 5, decode_mcu_full, convert_colour_h2v2, write_rows_colour_scaled, 16, 16},
        {{2, 2, 2, 2, 2, 2}, 0, decode_mcu_full, convert_colour_upsampled, write_rows_colour, 16, 16},
        {{4, 1, 1, 1, 1, 1}, 6, decode_mcu_full, convert_colour_upsampled, write_rows_colour_scaled, 32, 8},
        {{2, 2, 1, 1, 1, 1}, 1, decode_mcu_luma, convert_grey_direct, write_rows_grey, 16, 16},
        {{1, 1, 2, 2, 2, 2}, 1, decode_mcu_luma, convert_grey_upsampled, write_rows_grey, 16, 16},
        {{2, 2, 1, 1, 1, 1}, 8, decode_mcu_dc, convert_dc_colour, write_rows_colour_eighth, 16, 16},
    };
    for (const Case& c : cases) {
        layout(c.f);
        state.image_mode = c.mode;
        ScanPlan p = choose_scan_plan(true);
        EXPECT_EQ(p.decoder, c.decoder) << c.mode;
        // The plan may name a SIMD converter, depending on the build and the processor, so it is
        // mapped back before the comparison.
        EXPECT_EQ(plain(p.converter), c.converter) << c.mode << " " << c.f[0] << "x" << c.f[1];
        EXPECT_EQ(p.writer, c.writer) << c.mode;
        EXPECT_EQ(p.step_x, c.step_x);
        EXPECT_EQ(p.step_y, c.step_y);
        // Only the scaled modes, 5 and 6, need a closing call after the last row.
        EXPECT_EQ(p.finish != nullptr, c.mode == 5 || c.mode == 6);
    }
}

TEST(ScanDrivers, SelectionForSingleComponentScans) {
    // One component means one 8 x 8 block per MCU, so the steps stay at 8 and modes 0 and 1 end in
    // the same plan.
    struct Case {
        int mode;
        void (*decoder)();
        void (*converter)(int);
        void (*writer)(int);
        void (*finish)();
    } cases[] = {
        {0, decode_mcu_full, convert_grey_direct, write_rows_grey, nullptr},
        {1, decode_mcu_full, convert_grey_direct, write_rows_grey, nullptr},
        {2, decode_mcu_full, convert_grey_direct, write_rows_grey_half, nullptr},
        {5, decode_mcu_full, convert_grey_direct, write_rows_grey_scaled, finish_grey_scaled},
        {6, decode_mcu_full, convert_grey_direct, write_rows_grey_scaled, finish_grey_scaled},
        {8, decode_mcu_dc, convert_dc_grey, write_rows_grey_eighth, nullptr},
    };
    for (const Case& c : cases) {
        clear_state();
        state.mcu_hmax = state.mcu_vmax = 1;
        state.image_mode = c.mode;
        ScanPlan p = choose_scan_plan(false);
        EXPECT_EQ(p.decoder, c.decoder);
        EXPECT_EQ(plain(p.converter), c.converter);
        EXPECT_EQ(p.writer, c.writer);
        EXPECT_EQ(p.finish, c.finish);
        EXPECT_EQ(p.step_x, 8);
        EXPECT_EQ(p.step_y, 8);
    }
}

// Flat blocks make each expected level a sum of block numbers, and chroma at 128 is neutral, so
// the first byte of a pixel equals its luma.
TEST(ScanDrivers, A100By100PictureIn420) {
    // 7 x 7 MCUs of 16 x 16; the last row of MCUs holds 4 picture rows.
    auto pic = test::flat_picture(100, 100, {{1, 2, 2, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}},
                                  [](int k, int bx, int by) { return k == 0 ? 130 + bx + by : 128; });
    auto r = test::convert_bytes(pic, {"-i0"});
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.q0.size(), 100u * 100 * 3);
    // The points touch the first and last MCUs: row 99 lies in the short last row, and pixel (99,
    // 99) is in block (12, 12), level 154.
    for (int y : {0, 50, 99})
        for (int x : {0, 63, 99}) EXPECT_EQ(static_cast<std::uint8_t>(r.q0[3 * (100 * y + x)]), 130 + x / 8 + y / 8) << x << "," << y;
}

// A scan of one component is not interleaved, so its factors must not group the blocks. Read as 2
// x 2 MCUs, the third block, level 136 at the top right, would land below the first one.
TEST(ScanDrivers, GreyWithLargeFactorsIsOneBlockPerMcu) {
    // A one-component frame declaring 2 x 2: blocks in raster order, as for 1 x 1.
    auto a = test::flat_picture(24, 24, {{1, 1, 1, 0}}, [](int, int bx, int by) { return 130 + 3 * bx + 5 * by; });
    auto b = a;
    // The factor byte of the single component in the SOF segment.
    for (std::size_t k = 0; k + 9 < b.size(); ++k)
        if (b[k] == 0xFF && b[k + 1] == 0xC0) {
            // Counted from the 0xFF: marker 2 bytes, length 2, precision 1, height 2, width 2,
            // component count 1 and identifier 1, which puts the factor byte at offset 11. 0x22 is
            // 2 across and 2 down.
            b[k + 11] = 0x22;
            break;
        }
    auto ra = test::convert_bytes(a, {"-i0"}), rb = test::convert_bytes(b, {"-i3"});
    ASSERT_EQ(rb.status, 0);
    EXPECT_EQ(ra.q0, rb.q0);
    // The printed ratio proves that the changed byte was really read, as equal pixels alone would
    // not.
    EXPECT_NE(rb.console.find(test::sjis("sampling比 = (2,2)")), std::string::npos);
}
