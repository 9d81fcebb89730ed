// Full-, half- and eighth-size rows: counts, byte layout and write failures.
#include <gtest/gtest.h>

#include <filesystem>

#include "jpeg_builder.h"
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
