// Output sizes of every mode and the FAL file's bytes.
#include <gtest/gtest.h>

#include "jpeg_builder.h"
#include "output/output_size.h"
#include "test_support.h"

// In modes 5 and 6 the scale counts in 128ths and is rounded down, while the sizes are rounded up:
// 800 x 600 gives 128 * 640 / 800 = 102, then 637.5 becomes 638 and 478.1 becomes 479. Rounding up
// also keeps a 1-pixel side at 1. A picture that already fits falls back to mode 0 with scale 0.
// Mode 2 rounds down (101 to 50) and mode 8 rounds up (100 to 13).
TEST(OutputSize, ModesAndScales) {
    struct Case {
        int mode, w, h;
        long ow, oh;
        int scale, mode_after;
    } cases[] = {
        {5, 640, 480, 640, 480, 0, 0},   {5, 641, 480, 636, 477, 127, 5}, {5, 1024, 768, 640, 480, 80, 5},
        {5, 800, 600, 638, 479, 102, 5}, {5, 1280, 960, 640, 480, 64, 5}, {6, 640, 400, 640, 400, 0, 0},
        {6, 640, 401, 635, 398, 127, 6}, {6, 1024, 768, 528, 396, 66, 6}, {6, 1000, 1, 633, 1, 81, 6},
        {6, 2, 1000, 1, 399, 51, 6},     {2, 101, 75, 50, 37, 0, 2},      {8, 100, 75, 13, 10, 0, 8},
        {8, 32767, 32767, 4096, 4096, 0, 8}, {2, 1400, 10, 700, 5, 0, 2}, {0, 32767, 1, 32767, 1, 0, 0},
        {5, 32767, 32767, 512, 512, 2, 5}, {1, 3, 4, 3, 4, 0, 1},
    };
    // The 32767 x 32767 case in mode 5 gives 512 rows, so that mode does not hold the height to
    // 480.
    for (const Case& c : cases) {
        OutputSize o = compute_output_size(c.mode, c.w, c.h);
        EXPECT_EQ(o.width, c.ow) << c.mode << " " << c.w << "x" << c.h;
        EXPECT_EQ(o.height, c.oh) << c.mode << " " << c.w << "x" << c.h;
        EXPECT_EQ(o.scale, c.scale) << c.mode << " " << c.w << "x" << c.h;
        EXPECT_EQ(o.mode, c.mode_after) << c.mode << " " << c.w << "x" << c.h;
    }
}

TEST(OutputSize, FalBytesAndReducedSizeLine) {
    // The text built in memory ends its lines with \n; the file checked further down has \r\n.
    EXPECT_EQ(fal_text(1024, 768), "F_ALL(V1.00)\n   1024   768     0     0\n1.00   255   255   255   0\n");
    auto grey = [](int w, int h) { return test::flat_picture(w, h, {{1, 1, 1, 0}}, [](int, int, int) { return 90; }); };
    struct Case {
        int w, h;
        const char* mode;
        std::string line;  // reduced-size line, or empty
        std::string fal_size;
    } cases[] = {
        {1024, 768, "-m0", "", "   1024   768     0     0"},
        {640, 20, "-m5", "", "   640   20     0     0"},
        {641, 480, "-m5", "縮小サイズ = 636 X 477\n", "   636   477     0     0"},
        {1400, 8, "-m2", "縮小サイズ = 700 X 4\n", "   700   4     0     0"},
        {100, 75, "-m8", "縮小サイズ = 13 X 10\n", "   13   10     0     0"},
    };
    for (const Case& c : cases) {
        // The reduced-size line must appear, or stay away, alike at each of these message levels.
        for (const char* level : {"-i0", "-i1", "-i3"}) {
            auto r = test::convert_bytes(grey(c.w, c.h), {c.mode, level});
            ASSERT_EQ(r.status, 0);
            std::string line = test::sjis(c.line);
            // With no line expected, even the label must be missing; otherwise the whole line with
            // its numbers must be found.
            EXPECT_EQ(line.empty() ? r.console.find(test::sjis("縮小サイズ")) == std::string::npos
                                   : r.console.find(line) != std::string::npos,
                      true)
                << c.w << " " << c.mode << " " << level;
            EXPECT_EQ(r.fal, "F_ALL(V1.00)\r\n" + c.fal_size + "\r\n1.00   255   255   255   0\r\n");
        }
    }
}

TEST(OutputSize, FalThatCannotBeCreated) {
    test::TempDir dir;
    // A directory already bearing the FAL file's name makes opening it for writing fail, whatever
    // the user's permissions.
    std::filesystem::create_directory(dir / "in.fal");
    test::write_file(dir / "in.jpg", test::flat_picture(8, 8, {{1, 1, 1, 0}}, [](int, int, int) { return 90; }));
    auto r = test::run({dir / "in.jpg"});
    EXPECT_EQ(r.status, 1);
    std::string tail = test::sjis("ＦＡＬをオープンできません。\n");
    // Only the end of the console text is compared. If the text were shorter than the tail, the
    // subtraction would wrap and substr would throw, which also fails the test.
    EXPECT_EQ(r.console.substr(r.console.size() - tail.size()), tail);
}
