// The driver's choice of decoder, converter and writer, and its walk over a picture.
#include <gtest/gtest.h>

#include "decode/block_decoders.h"
#include "jpeg_builder.h"
#include "output/eighth_writers.h"
#include "output/row_writers.h"
#include "output/scaled_writers.h"
#include "pixels/colour_convert.h"
#include "pixels/grey_dc_convert.h"
#include "run/kernel_sets.h"
#include "run/scan_drivers.h"
#include "state/decoder_state.h"
#include "test_support.h"

namespace {

test::StageRecord stage;
DecoderState& state = stage.state;

void layout(std::array<int, 6> f, std::array<int, 3> scan_order = {1, 2, 3}) {
    stage.clear();
    state.component_count = 3;
    state.Hmax = std::max({f[0], f[2], f[4]});
    state.Vmax = std::max({f[1], f[3], f[5]});
    state.mcu_slots = 3;
    state.mcu_blocks_h = state.Hmax;
    state.mcu_blocks_v = state.Vmax;
    for (int k = 0; k < 3; ++k) {
        state.frame_components[k] = {k + 1, f[2 * k], f[2 * k + 1], 0, 0};
        state.scan_components[k] = {scan_order[k], 0, 0, scan_order[k] - 1};
    }
}

}  // namespace

TEST(ScanDrivers, SelectionForInterleavedScans) {
    const Kernels& plain = plain_kernels();
    struct Case {
        std::array<int, 6> f;
        int mode;
        McuDecoder decoder;
        Converter converter;
        RowWriter writer;
        int step_x, step_y;
        std::array<int, 3> scan_order = {1, 2, 3};
    } cases[] = {
        {{1, 1, 1, 1, 1, 1}, 0, decode_mcu_full<false>, convert_colour_h1v1, write_rows_colour, 8, 8},
        {{2, 1, 1, 1, 1, 1}, 0, decode_mcu_full<false>, convert_colour_h2v1, write_rows_colour, 16, 8},
        {{1, 2, 1, 1, 1, 1}, 2, decode_mcu_full<false>, convert_colour_h1v2, write_rows_colour_half, 8, 16},
        {{2, 2, 1, 1, 1, 1}, 5, decode_mcu_full<false>, convert_colour_h2v2, write_rows_colour_scaled, 16, 16},
        {{2, 2, 2, 2, 2, 2}, 0, decode_mcu_full<false>, convert_colour_upsampled, write_rows_colour, 16, 16},
        {{4, 1, 1, 1, 1, 1}, 6, decode_mcu_full<false>, convert_colour_upsampled, write_rows_colour_scaled, 32, 8},
        {{2, 2, 1, 1, 1, 1}, 1, decode_mcu_luma<false>, convert_grey_direct, write_rows_grey, 16, 16},
        {{1, 1, 2, 2, 2, 2}, 1, decode_mcu_luma<false>, convert_grey_upsampled, write_rows_grey, 16, 16},
        {{2, 2, 1, 1, 1, 1}, 8, decode_mcu_dc<false>, convert_dc_colour, write_rows_colour_eighth, 16, 16},
        // A scan naming a 1 x 1 component first in a 4:2:0 frame takes that layout's steps in the
        // modes that convert by layout, and the frame's in the others.
        {{2, 2, 1, 1, 1, 1}, 0, decode_mcu_full<false>, convert_colour_h1v1, write_rows_colour, 8, 8, {3, 2, 3}},
        {{2, 2, 1, 1, 1, 1}, 2, decode_mcu_full<false>, convert_colour_h1v1, write_rows_colour_half, 8, 8, {2, 2, 3}},
        {{2, 2, 1, 1, 1, 1}, 6, decode_mcu_full<false>, convert_colour_h1v1, write_rows_colour_scaled, 8, 8, {3, 2, 3}},
        {{2, 2, 1, 1, 1, 1}, 1, decode_mcu_luma<false>, convert_grey_upsampled, write_rows_grey, 16, 16, {3, 2, 3}},
        {{2, 2, 1, 1, 1, 1}, 8, decode_mcu_dc<false>, convert_dc_colour, write_rows_colour_eighth, 16, 16, {3, 2, 3}},
        {{4, 2, 2, 1, 1, 1}, 0, decode_mcu_full<false>, convert_colour_h2v1, write_rows_colour, 16, 8, {2, 3, 3}},
    };
    for (const Case& c : cases) {
        layout(c.f, c.scan_order);
        state.image_mode = c.mode;
        ScanPlan p = choose_scan_plan(state, true, plain);
        EXPECT_EQ(p.kernels, &plain);
        EXPECT_EQ(p.decoder, c.decoder) << c.mode;
        EXPECT_EQ(p.converter, c.converter) << c.mode << " " << c.f[0] << "x" << c.f[1];
        EXPECT_EQ(p.writer, c.writer) << c.mode;
        EXPECT_EQ(p.step_x, c.step_x) << c.mode << " " << c.f[0] << "x" << c.f[1];
        EXPECT_EQ(p.step_y, c.step_y) << c.mode << " " << c.f[0] << "x" << c.f[1];
        EXPECT_EQ(p.finish != nullptr, c.mode == 5 || c.mode == 6);
        EXPECT_EQ(p.pair_decoder, nullptr);  // the plain set decodes one MCU at a time
    }
}

TEST(ScanDrivers, SelectionForSingleComponentScans) {
    struct Case {
        int mode;
        McuDecoder decoder;
        Converter converter;
        RowWriter writer;
        bool (*finish)(DecoderState&);
    } cases[] = {
        {0, decode_mcu_full<false>, convert_grey_direct, write_rows_grey, nullptr},
        {1, decode_mcu_full<false>, convert_grey_direct, write_rows_grey, nullptr},
        {2, decode_mcu_full<false>, convert_grey_direct, write_rows_grey_half, nullptr},
        {5, decode_mcu_full<false>, convert_grey_direct, write_rows_grey_scaled, finish_grey_scaled},
        {6, decode_mcu_full<false>, convert_grey_direct, write_rows_grey_scaled, finish_grey_scaled},
        {8, decode_mcu_dc<false>, convert_dc_grey, write_rows_grey_eighth, nullptr},
    };
    for (const Case& c : cases) {
        stage.clear();
        state.mcu_slots = 1;
        state.mcu_blocks_h = state.mcu_blocks_v = 1;
        state.image_mode = c.mode;
        ScanPlan p = choose_scan_plan(state, false, plain_kernels());
        EXPECT_EQ(p.decoder, c.decoder);
        EXPECT_EQ(p.converter, c.converter);
        EXPECT_EQ(p.writer, c.writer);
        EXPECT_EQ(p.finish, c.finish);
        EXPECT_EQ(p.step_x, 8);
        EXPECT_EQ(p.step_y, 8);
    }
}

TEST(ScanDrivers, EveryKernelSetSuppliesItsOwnKernels) {
    for (const Kernels& k : kernel_sets()) {
        layout({2, 2, 1, 1, 1, 1});
        state.image_mode = 0;
        ScanPlan p = choose_scan_plan(state, true, k);
        EXPECT_EQ(p.converter, k.colour_h2v2) << k.name;
        EXPECT_EQ(p.decoder, k.wide_bit_reading ? decode_mcu_full<true> : decode_mcu_full<false>) << k.name;
        EXPECT_EQ(p.pair_decoder, nullptr) << k.name;  // an MCU of four blocks
        layout({1, 1, 1, 1, 1, 1});
        state.image_mode = 1;
        p = choose_scan_plan(state, true, k);
        EXPECT_EQ(p.converter, k.grey_direct) << k.name;
        McuPairDecoder pair = k.wide_bit_reading ? decode_two_mcus_luma<true> : decode_two_mcus_luma<false>;
        EXPECT_EQ(p.pair_decoder, k.mcus_in_pairs ? pair : nullptr) << k.name;
    }
}

TEST(ScanDrivers, A100By100PictureIn420) {
    // 7 x 7 MCUs of 16 x 16; the last row of MCUs holds 4 picture rows.
    auto pic = test::flat_picture(100, 100, {{1, 2, 2, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}},
                                  [](int k, int bx, int by) { return k == 0 ? 130 + bx + by : 128; });
    auto r = test::convert_bytes(pic, {"-i0"});
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.q0.size(), 100u * 100 * 3);
    for (int y : {0, 50, 99})
        for (int x : {0, 63, 99}) EXPECT_EQ(static_cast<std::uint8_t>(r.q0[3 * (100 * y + x)]), 130 + x / 8 + y / 8) << x << "," << y;
}

TEST(ScanDrivers, GreyWithLargeFactorsIsOneBlockPerMcu) {
    // A one-component frame declaring 2 x 2: blocks in raster order, as for 1 x 1.
    auto a = test::flat_picture(24, 24, {{1, 1, 1, 0}}, [](int, int bx, int by) { return 130 + 3 * bx + 5 * by; });
    auto b = a;
    // The factor byte of the single component in the SOF segment.
    for (std::size_t k = 0; k + 9 < b.size(); ++k)
        if (b[k] == 0xFF && b[k + 1] == 0xC0) {
            b[k + 11] = 0x22;
            break;
        }
    auto ra = test::convert_bytes(a, {"-i0"}), rb = test::convert_bytes(b, {"-i3"});
    ASSERT_EQ(rb.status, 0);
    EXPECT_EQ(ra.q0, rb.q0);
    EXPECT_NE(rb.console.find(test::sjis("sampling比 = (2,2)")), std::string::npos);
}

TEST(ScanDrivers, AComponentNamedTwiceStepsByItsLayout) {
    // A 32 x 29 4:2:0 frame whose scan names components 3, 2, 3, with the data of four MCUs of
    // three blocks. Converting by the 1 x 1 layout steps 8 x 8, so the data run out; the grey and
    // eighth modes step by the frame's 16 x 16 and find just enough.
    test::JpegBuilder j;
    j.soi().standard_tables().sof(0xC0, 32, 29, {{1, 2, 2, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}});
    j.sos({{3, 0}, {2, 0}, {3, 0}});
    test::BlockEncoder e;
    for (int mcu = 0; mcu < 4; ++mcu)
        for (int slot = 0; slot < 3; ++slot) e.flat_block(slot, test::dc_for_level(100 + 20 * slot + mcu));
    j.raw(e.finish()).eoi();
    for (const char* mode : {"-m0", "-m2", "-m5", "-m6"}) {
        auto r = test::convert_bytes(j.bytes(), {"-i0", mode});
        EXPECT_EQ(r.status, 3) << mode;
        EXPECT_TRUE(r.console.ends_with(test::sjis("データ中にマーカー(D9)が現れました。\n"))) << mode;
    }
    for (const char* mode : {"-m1", "-m8"}) EXPECT_EQ(test::convert_bytes(j.bytes(), {"-i0", mode}).status, 0) << mode;
}

TEST(ScanDrivers, AComponentNamedTwiceWritesThePictureOnce) {
    // A complete 32 x 32 4:2:0 frame whose scan names components 2, 2, 3: sixteen MCUs of three
    // blocks by the 1 x 1 layout, each an 8 x 8 square of one luminance level with neutral
    // colour differences (both first slots share component 2's predictor). Every row is written
    // once, never the 16-line rows of the frame's MCU.
    test::JpegBuilder j;
    j.soi().standard_tables().sof(0xC0, 32, 32, {{1, 2, 2, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}});
    j.sos({{2, 0}, {2, 0}, {3, 0}});
    test::BlockEncoder e;
    auto level = [](int mcu) { return 40 + 11 * mcu; };
    for (int mcu = 0; mcu < 16; ++mcu) {
        e.flat_block(1, test::dc_for_level(level(mcu)));
        e.flat_block(1, test::dc_for_level(128));
        e.flat_block(2, test::dc_for_level(128));
    }
    j.raw(e.finish()).eoi();
    struct Case {
        const char* mode;
        int side;  // output width and height
    } cases[] = {{"-m0", 32}, {"-m2", 16}, {"-m5", 32}, {"-m6", 32}, {"-m1", 32}, {"-m8", 4}};
    for (const Case& c : cases)
        for (int threads : {1, 4}) {
            SCOPED_TRACE(std::string(c.mode) + " threads " + std::to_string(threads));
            auto r = test::convert_bytes(j.bytes(), {"-i0", c.mode}, nullptr, threads, threads > 1 ? 61 : 0);
            ASSERT_EQ(r.status, 0);
            ASSERT_EQ(r.q0.size(), 3u * c.side * c.side);
            if (c.side != 32 && c.side != 16) continue;
            if (std::string(c.mode) == "-m1") continue;  // luminance by the frame's MCU: size alone
            const int scale = 32 / c.side;
            for (int y = 0; y < c.side; ++y)
                for (int x = 0; x < c.side; ++x)
                    for (int b = 0; b < 3; ++b)
                        ASSERT_EQ(static_cast<std::uint8_t>(r.q0[3 * (c.side * y + x) + b]),
                                  level(scale * x / 8 + 4 * (scale * y / 8))) << x << "," << y;
        }
}
