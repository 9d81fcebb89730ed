// Full-, half- and eighth-size rows: counts, byte layout and write failures.
#include <gtest/gtest.h>

#include <filesystem>

#include "jpeg_builder.h"
#include "run/kernel_sets.h"
#include "test_support.h"

namespace {

// Blocks of distinct levels, so every pixel shows where it came from.
test::Bytes blocks(int w, int h, std::vector<test::FrameComponent> comps) {
    return test::flat_picture(w, h, comps, [](int k, int bx, int by) { return k == 0 ? 140 + 10 * bx + 7 * by : 128; });
}

}  // namespace

TEST(RowWriters, RowsAndColumnsOfEveryMode) {
    std::vector<test::FrameComponent> grey{{1, 1, 1, 0}}, c420{{1, 2, 2, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}};
    struct Case {
        int w, h;
        const char* mode;
        bool colour;
        int ow, oh;
    } cases[] = {
        {1, 1, "-m0", false, 1, 1},   {1, 1, "-m2", false, 0, 0},   {1, 1, "-m8", true, 1, 1},
        {101, 75, "-m2", true, 50, 37}, {9, 17, "-m8", false, 2, 3}, {8, 20, "-m8", true, 1, 3},
        {100, 100, "-m0", true, 100, 100}, {16, 20, "-m1", true, 16, 20}, {1, 40, "-m2", true, 0, 20},
    };
    for (const Case& c : cases) {
        auto r = test::convert_bytes(blocks(c.w, c.h, c.colour ? c420 : grey), {c.mode, "-i0"});
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.q0.size(), static_cast<std::size_t>(c.ow) * c.oh * 3) << c.w << "x" << c.h << c.mode;
    }
}

TEST(RowWriters, EighthSizeIsOnePixelPerBlock) {
    auto r = test::convert_bytes(blocks(20, 20, {{1, 1, 1, 0}}), {"-m8", "-i0"});
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.q0.size(), 3u * 3 * 3);
    for (int by = 0; by < 3; ++by)
        for (int bx = 0; bx < 3; ++bx)
            for (int c = 0; c < 3; ++c) EXPECT_EQ(static_cast<std::uint8_t>(r.q0[3 * (3 * by + bx) + c]), 140 + 10 * bx + 7 * by);
}

TEST(RowWriters, GreyPixelsAreThreeEqualBytes) {
    auto r = test::convert_bytes(test::flat_picture(8, 1, {{1, 1, 1, 0}}, [](int, int, int) { return 200; }), {"-i0"});
    EXPECT_EQ(r.q0, std::string(24, '\xC8'));
}

TEST(RowWriters, FullDiskIsReported) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP();
    test::TempDir dir;
    test::write_file(dir / "in.jpg", blocks(256, 256, {{1, 1, 1, 0}}));
    for (const char* mode : {"-m0", "-m1", "-m2", "-m5", "-m6", "-m8"}) {
        std::filesystem::remove(dir / "out.q0");
        std::filesystem::create_symlink("/dev/full", dir / "out.q0");
        auto r = test::run({mode, "-i0", dir / "in.jpg", dir / "out.q0"});
        EXPECT_EQ(r.status, 4) << mode;
        std::string tail = test::sjis("ファイルに書き込めません。\n");
        EXPECT_EQ(r.console.substr(r.console.size() - tail.size()), tail) << mode;
    }
}

TEST(RowWriters, RowsOfMcusLargerThanTheStagingBufferCrossIt) {
    // The staging buffer holds 65,536 pixels: each picture gives a row of MCUs of more than that
    // in the writer named, so it is written out part-way through a row (and, for full size,
    // part-way through a line). Levels vary by block, so every pixel shows where it came from.
    // Levels from 128 up, which the grey and colour paths both give back unchanged. (A grey
    // half-size row of MCUs, four line pairs, holds at most 65,532 pixels.)
    auto level = [](int k, int bx, int by) { return k == 0 ? 128 + (7 * bx + 31 * by) % 120 : 128; };
    auto expect_level = [&](int x, int y) { return level(0, x / 8, y / 8); };
    struct Case {
        const char* what;
        int w, h;
        std::vector<test::FrameComponent> comps;
        const char* mode;
        bool half;
    } cases[] = {
        {"colour 4:4:4, 67,200 pixels a row of MCUs", 8400, 8, {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}}, "-m0", false},
        {"grey, 67,200 pixels", 8400, 8, {{1, 1, 1, 0}}, "-m0", false},
        {"monochrome of colour, 67,200 pixels", 8400, 8, {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}}, "-m1", false},
        {"colour half size, 16 line pairs of 4,200", 8400, 32, {{1, 1, 4, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}}, "-m2", true},
    };
    for (const Case& c : cases) {
        for (const Kernels& k : kernel_sets()) {
            auto r = test::convert_bytes(test::flat_picture(c.w, c.h, c.comps, level), {c.mode, "-i0"}, &k);
            ASSERT_EQ(r.status, 0) << c.what << " " << k.name;
            const int ow = c.half ? c.w / 2 : c.w, oh = c.half ? c.h / 2 : c.h;
            ASSERT_EQ(r.q0.size(), static_cast<std::size_t>(ow) * oh * 3) << c.what << " " << k.name;
            for (int y = 0; y < oh; ++y)
                for (int x = 0; x < ow; ++x) {
                    // A half-size pixel's square lies inside one block.
                    int want = c.half ? expect_level(2 * x, 2 * y) : expect_level(x, y);
                    std::size_t at = 3 * (static_cast<std::size_t>(y) * ow + x);
                    for (int b = 0; b < 3; ++b)
                        ASSERT_EQ(static_cast<std::uint8_t>(r.q0[at + b]), want) << c.what << " " << k.name << " at " << x << "," << y;
                }
        }
    }
}
