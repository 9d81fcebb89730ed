// Pictures made by a real encoder (cjpeg) against libjpeg-turbo's decodes of the same files.
//
// Tolerances, measured on these fixtures: mode 0 against djpeg -dct int -nosmooth differs by at
// most 2 levels with a mean below 0.5 (djpeg clamps the luminance before its colour conversion
// and this program does not, so near-white or near-black samples may differ more; the fixtures
// have none). Mode 1 against djpeg -grayscale: at most 2. Mode 8 against djpeg -scale 1/8: at
// most 2 without chroma subsampling; with it djpeg keeps more chroma detail than one DC value,
// so only the luminance (BT.601 weights) is compared, within 4.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "jpeg_builder.h"
#include "output/output_size.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

struct Comparison {
    int max_diff = 0;
    double mean_diff = 0;
};

Comparison compare(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    Comparison c;
    double sum = 0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        int d = std::abs(int(a[k]) - int(b[k]));
        c.max_diff = std::max(c.max_diff, d);
        sum += d;
    }
    c.mean_diff = a.empty() ? 0 : sum / static_cast<double>(a.size());
    return c;
}

std::vector<std::uint8_t> luminance(const std::vector<std::uint8_t>& rgb) {
    std::vector<std::uint8_t> y;
    for (std::size_t k = 0; k + 2 < rgb.size(); k += 3)
        y.push_back(static_cast<std::uint8_t>(std::lround(0.299 * rgb[k] + 0.587 * rgb[k + 1] + 0.114 * rgb[k + 2])));
    return y;
}

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

struct Converted {
    int status;
    std::vector<std::uint8_t> q0;
    std::string fal;
};

Converted convert(const std::string& fixture_name, const std::vector<std::string>& options) {
    test::TempDir dir;
    fs::copy_file(test::fixture(fixture_name + ".jpg"), dir / "in.jpg");
    std::vector<std::string> args = options;
    args.push_back(dir / "in.jpg");
    auto r = test::run(args);
    return {r.status, bytes_of(test::read_file(dir / "in.q0")), test::read_file(dir / "in.fal")};
}

const char* all_layouts[] = {"s444", "s422", "s440", "s420", "s411", "s141", "s421_weird", "s122_small_luma",
                             "s3x1_1x1", "s4x2", "s420_restart", "s420_optimize", "q1_sof1", "grey", "grey_2x2",
                             "w2048", "w4100"};
const char* subsampled[] = {"s420", "s420_restart", "s420_optimize", "q1_sof1", "s4x2", "s122_small_luma", "w4100"};

bool is_subsampled(const std::string& name) {
    for (const char* s : subsampled)
        if (name == s) return true;
    return false;
}

}  // namespace

class RealFiles : public ::testing::TestWithParam<const char*> {};

TEST_P(RealFiles, ColourMatchesLibjpeg) {
    std::string name = GetParam();
    test::Picture ref = test::read_pnm(test::fixture(name + ".ref.ppm"));
    Converted out = convert(name, {"-i0"});
    ASSERT_EQ(out.status, 0);
    ASSERT_EQ(out.q0.size(), ref.rgb.size());
    Comparison c = compare(out.q0, ref.rgb);
    EXPECT_LE(c.max_diff, 2);
    EXPECT_LT(c.mean_diff, 0.5);
    EXPECT_EQ(out.fal, "F_ALL(V1.00)\r\n   " + std::to_string(ref.width) + "   " + std::to_string(ref.height) +
                           "     0     0\r\n1.00   255   255   255   0\r\n");
}

TEST_P(RealFiles, MonochromeMatchesLibjpegGrey) {
    std::string name = GetParam();
    test::Picture ref = test::read_pnm(test::fixture(name + ".grey.pgm"));
    Converted out = convert(name, {"-i0", "-m1"});
    ASSERT_EQ(out.status, 0);
    ASSERT_EQ(out.q0.size(), ref.rgb.size());
    EXPECT_LE(compare(out.q0, ref.rgb).max_diff, 2);
}

TEST_P(RealFiles, HalfSizeIsTheMeanOfEachSquare) {
    std::string name = GetParam();
    Converted full = convert(name, {"-i0"});
    Converted half = convert(name, {"-i0", "-m2"});
    test::Picture ref = test::read_pnm(test::fixture(name + ".ref.ppm"));
    int w = ref.width / 2, h = ref.height / 2;
    ASSERT_EQ(half.q0.size(), static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                auto at = [&](int yy, int xx) { return full.q0[(static_cast<std::size_t>(yy) * ref.width + xx) * 3 + c]; };
                int mean = (at(2 * y, 2 * x) + at(2 * y, 2 * x + 1) + at(2 * y + 1, 2 * x) + at(2 * y + 1, 2 * x + 1)) / 4;
                ASSERT_EQ(half.q0[(static_cast<std::size_t>(y) * w + x) * 3 + c], mean) << x << "," << y;
            }
}

TEST_P(RealFiles, EighthSizeMatchesLibjpegScaled) {
    std::string name = GetParam();
    test::Picture ref = test::read_pnm(test::fixture(name + ".eighth.ppm"));
    Converted out = convert(name, {"-i0", "-m8"});
    ASSERT_EQ(out.status, 0);
    ASSERT_EQ(out.q0.size(), ref.rgb.size());
    // Here the luminance itself is subsampled: one DC value serves 16 x 16 pixels that djpeg
    // still resolves, so there is nothing to compare it with.
    if (name == "s122_small_luma") GTEST_SKIP();
    if (is_subsampled(name))
        EXPECT_LE(compare(luminance(out.q0), luminance(ref.rgb)).max_diff, 4);
    else
        EXPECT_LE(compare(out.q0, ref.rgb).max_diff, 2);
}

TEST_P(RealFiles, ReducedModesHaveTheComputedSize) {
    std::string name = GetParam();
    test::Picture ref = test::read_pnm(test::fixture(name + ".ref.ppm"));
    for (int mode : {5, 6}) {
        Converted out = convert(name, {"-i0", "-m" + std::to_string(mode)});
        ASSERT_EQ(out.status, 0);
        OutputSize o = compute_output_size(mode, ref.width, ref.height);
        EXPECT_EQ(out.q0.size(), static_cast<std::size_t>(o.width) * o.height * 3) << mode;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, RealFiles, ::testing::ValuesIn(all_layouts));

TEST(MultiImage, TwoImagesAreStacked) {
    Converted out = convert("two_images", {"-i0", "-y"});
    ASSERT_EQ(out.status, 0);
    EXPECT_EQ(out.q0.size(), 320u * 400 * 3);
    EXPECT_EQ(out.fal, "F_ALL(V1.00)\r\n   320   400     0     0\r\n1.00   255   255   255   0\r\n");
    Converted first = convert("two_images", {"-i0"});
    EXPECT_EQ(first.q0.size(), 320u * 200 * 3);
    EXPECT_TRUE(std::equal(first.q0.begin(), first.q0.end(), out.q0.begin()));
    // The second image, cut out of the file at its SOI and converted alone, is the lower half.
    std::string whole = test::read_file(test::fixture("two_images.jpg"));
    std::size_t second_soi = whole.find("\xFF\xD9\xFF\xD8");
    ASSERT_NE(second_soi, std::string::npos);
    auto alone = test::convert_bytes(whole.substr(second_soi + 2), {"-i0"});
    ASSERT_EQ(alone.status, 0);
    std::vector<std::uint8_t> second = bytes_of(alone.q0);
    ASSERT_EQ(second.size(), 320u * 200 * 3);
    EXPECT_TRUE(std::equal(second.begin(), second.end(), out.q0.begin() + 320 * 200 * 3));
    EXPECT_FALSE(std::equal(second.begin(), second.end(), first.q0.begin()));
}

TEST(MultiImage, EveryModeStacksToTheFalHeight) {
    for (const char* mode : {"-m0", "-m1", "-m2", "-m5", "-m6", "-m8"}) {
        Converted out = convert("two_images", {"-i0", "-y", mode});
        ASSERT_EQ(out.status, 0) << mode;
        OutputSize o = compute_output_size(std::stoi(mode + 2), 320, 200);
        EXPECT_EQ(out.q0.size(), static_cast<std::size_t>(o.width) * o.height * 2 * 3) << mode;
        EXPECT_NE(out.fal.find("   " + std::to_string(o.height * 2) + "     0"), std::string::npos) << mode;
    }
}

namespace {

// Modes 5 and 6 worked out from the full-size picture: with a share of s 128ths per source
// pixel, each reduced pixel is the weighted sum of the source pixels that cover it over 128,
// first across each line, then down each column; a partly covered last pixel (or last row) is
// the mean of what covers it.
std::vector<std::uint8_t> area_means(const std::vector<std::uint8_t>& full, int w, int h, int s, int out_w) {
    auto reduce = [s](const std::vector<int>& in, int limit) {
        std::vector<int> out;
        int f = 0, sum = 0;
        for (int v : in) {
            f += s;
            if (f >= 128) {
                out.push_back((v * (s + 128 - f) + sum) / 128);
                f -= 128;
                sum = v * f;
            } else {
                sum += v * s;
            }
        }
        if (f > 0) out.push_back(sum / f);
        out.resize(static_cast<std::size_t>(limit));
        return out;
    };
    std::vector<std::vector<int>> lines[3];  // [channel][source line][output column]
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < h; ++y) {
            std::vector<int> line;
            for (int x = 0; x < w; ++x) line.push_back(full[3 * (static_cast<std::size_t>(y) * w + x) + c]);
            lines[c].push_back(reduce(line, out_w));
        }
    int out_h = static_cast<int>((static_cast<long>(s) * h + 127) / 128);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(out_w) * out_h * 3);
    for (int c = 0; c < 3; ++c)
        for (int x = 0; x < out_w; ++x) {
            std::vector<int> column;
            for (int y = 0; y < h; ++y) column.push_back(lines[c][y][x]);
            std::vector<int> down = reduce(column, out_h);
            for (int y = 0; y < out_h; ++y) out[3 * (static_cast<std::size_t>(y) * out_w + x) + c] = static_cast<std::uint8_t>(down[y]);
        }
    return out;
}

}  // namespace

TEST(ReducedModes, EveryPixelIsTheAreaMeanOfTheFullSizePicture) {
    test::TempDir dir;
    test::write_file(dir / "grey.jpg", test::flat_picture(1300, 44, {{1, 1, 1, 0}}, [](int, int bx, int by) {
                         return 128 + (13 * bx + 29 * by) % 127;
                     }));
    const std::string files[] = {test::fixture("w2048.jpg").string(), test::fixture("w4100.jpg").string(), dir / "grey.jpg"};
    for (const std::string& file : files) {
        test::TempDir work;
        fs::copy_file(file, work / "in.jpg");
        ASSERT_EQ(test::run({"-i0", work / "in.jpg", work / "full"}).status, 0);
        std::string full = test::read_file(work / "full.q0");
        std::string fal = test::read_file(work / "full.fal");
        int w = 0, h = 0;
        ASSERT_EQ(std::sscanf(fal.c_str(), "F_ALL(V1.00)\r\n %d %d", &w, &h), 2);
        for (int mode : {5, 6}) {
            ASSERT_EQ(test::run({"-i0", "-m" + std::to_string(mode), work / "in.jpg", work / "small"}).status, 0);
            OutputSize o = compute_output_size(mode, w, h);
            ASSERT_GT(o.scale, 0) << file;  // a picture wider than 640: really reduced
            auto expect = area_means(bytes_of(full), w, h, o.scale, static_cast<int>(std::min<long>(o.width, 640)));
            auto got = bytes_of(test::read_file(work / "small.q0"));
            ASSERT_EQ(got.size(), expect.size()) << file << " -m" << mode;
            EXPECT_TRUE(got == expect) << file << " -m" << mode;
        }
    }
}
