// The 640 modes: worked values, uniform pictures and stacked images.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "jpeg_builder.h"
#include "output/output_size.h"
#include "output/scaled_writers.h"
#include "run/kernel_sets.h"
#include "state/decoder_state.h"
#include "test_support.h"

namespace {

// The first test drives the grey writer directly through this record and sets the fields it needs
// by hand. The later tests run whole conversions and check only the results that come back.
test::StageRecord stage;
DecoderState& state = stage.state;

// Colour pictures keep both colour differences at 128, their neutral level, so red, green and blue
// equal the luminance level and one expected byte serves grey and colour alike.
test::Bytes uniform(int w, int h, int level, bool colour = false) {
    if (!colour) return test::flat_picture(w, h, {{1, 1, 1, 0}}, [=](int, int, int) { return level; });
    return test::flat_picture(w, h, {{1, 2, 2, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}},
                              [=](int k, int, int) { return k == 0 ? level : 128; });
}

}  // namespace

TEST(ScaledWriters, MeanOfTwoHorizontalMeans) {
    // 1280 x 960 in mode 5 (s = 64): samples 10, 11 above 20, 21 give 15.
    stage.clear();
    state.image_width = 1280;
    // Only two picture lines count although eight are supplied; the other six stay zero and would
    // pull the mean below 15 if they were added in.
    state.image_height = 2;
    state.scale_x = state.scale_y = 64;
    state.output_width = 640;
    state.mcu_blocks_v = 1;
    state.mcu_row_lines = 8;
    std::vector<std::uint8_t> lines(8 * 1280);
    for (int x = 0; x < 1280; ++x) {
        lines[x] = static_cast<std::uint8_t>(x % 2 == 0 ? 10 : 11);
        lines[1280 + x] = static_cast<std::uint8_t>(x % 2 == 0 ? 20 : 21);
    }
    for (int i = 0; i < 8; ++i) state.planes.line_start[0][i] = lines.data() + 1280 * i;
    state.q0_file = std::tmpfile();
    for (const Kernels& k : kernel_sets()) {
        SCOPED_TRACE(k.name);
        // Each kernel set must start with no partly gathered row, or sums left by the set before
        // would be added to its own.
        state.row_coverage = 0;
        for (ColumnSum& c : state.column_sums) c = ColumnSum{};
        std::rewind(state.q0_file);
        write_rows_grey_scaled(state, k, state.planes, 0);
        finish_grey_scaled(state);
        EXPECT_EQ(state.row_coverage, 0);
        // The file is rewound but not truncated between sets, so the position reached is checked
        // and not the file's length.
        EXPECT_EQ(std::ftell(state.q0_file), 640 * 3);
        std::rewind(state.q0_file);
        std::vector<std::uint8_t> row(640 * 3);
        ASSERT_EQ(std::fread(row.data(), 1, row.size(), state.q0_file), row.size());
        // Dropping fractions gives line means of 10 and 20 and then 15, where the exact mean of
        // the four samples is 15.5.
        for (auto v : row) EXPECT_EQ(v, 15);
    }
    state.q0_file.close();
}

TEST(ScaledWriters, UniformPicturesStayUniform) {
    struct Case {
        int w, h;
        const char* mode;
        bool colour;
    } cases[] = {
        {800, 600, "-m5", false}, {800, 600, "-m5", true}, {641, 480, "-m5", true}, {1280, 960, "-m5", false},
        {640, 401, "-m6", false}, {1024, 768, "-m6", true}, {1000, 1, "-m6", false}, {2, 1000, "-m6", false},
        {1281, 801, "-m6", true}, {700, 37, "-m5", true},
    };
    for (const Case& c : cases) {
        auto r = test::convert_bytes(uniform(c.w, c.h, 200, c.colour), {c.mode, "-i0"});
        ASSERT_EQ(r.status, 0);
        // The expected size comes from compute_output_size, so the writers are held to that
        // function and not to fixed numbers.
        OutputSize o = compute_output_size(c.mode[2] - '0', c.w, c.h);
        ASSERT_EQ(r.q0.size(), static_cast<std::size_t>(o.width) * o.height * 3) << c.w << "x" << c.h << c.mode;
        EXPECT_EQ(r.q0, std::string(r.q0.size(), static_cast<char>(200))) << c.w << "x" << c.h << c.mode;
    }
}

TEST(ScaledWriters, StackedImagesEachGetTheirOwnRows) {
    for (const char* mode : {"-m5", "-m6"}) {
        test::Bytes two = uniform(800, 600, 200, true);
        test::Bytes second = uniform(800, 600, 60, true);
        // Both pictures go in as one input, at different levels so that rows mixed between them
        // would show.
        two.insert(two.end(), second.begin(), second.end());
        auto r = test::convert_bytes(two, {mode, "-y", "-i0"});
        ASSERT_EQ(r.status, 0);
        OutputSize o = compute_output_size(mode[2] - '0', 800, 600);
        std::size_t row = static_cast<std::size_t>(o.width) * 3;
        ASSERT_EQ(r.q0.size(), row * o.height * 2) << mode;
        EXPECT_EQ(r.q0.substr(0, row * o.height), std::string(row * o.height, static_cast<char>(200)));
        EXPECT_EQ(r.q0.substr(row * o.height), std::string(row * o.height, static_cast<char>(60)));
        // The text output carries one height for both images together, hence twice the single
        // height.
        EXPECT_NE(r.fal.find("   " + std::to_string(o.width) + "   " + std::to_string(2 * o.height) + " "), std::string::npos);
    }
}

TEST(ScaledWriters, HeightNotAMultipleOfTheMcu) {
    // 37 lines are four MCU rows of 8 and five lines over, so the last MCU row is only partly
    // picture.
    auto r = test::convert_bytes(uniform(1300, 37, 77), {"-m5", "-i0"});
    ASSERT_EQ(r.status, 0);
    OutputSize o = compute_output_size(5, 1300, 37);
    EXPECT_EQ(r.q0.size(), static_cast<std::size_t>(o.width) * o.height * 3);
}
