// APP9 extension records inside a real JPEG file, and the palette files they make.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "jpeg_builder.h"
#include "test_support.h"

namespace fs = std::filesystem;
using test::Bytes;
using test::sjis;

namespace {

// The body starts with seven bytes: the five letters, a zero and the code. A 16-colour palette
// record is therefore 7 + 48 = 55 bytes long, the length that the reports below must show.
Bytes record(int code, const Bytes& item) {
    Bytes b{'T', 'O', 'V', 'I', 'K', 0, static_cast<std::uint8_t>(code)};
    b.insert(b.end(), item.begin(), item.end());
    return b;
}

// The three channels of a colour differ, so a swapped order would show. Colour 0 is (255,128,15),
// colour 15 is (240,143,30) and colour 255 is (0,183,70); the expected texts below rely on these
// values.
Bytes palette(int colours) {
    Bytes p;
    for (int k = 0; k < colours; ++k) p.insert(p.end(), {static_cast<std::uint8_t>(255 - k), static_cast<std::uint8_t>(128 + k % 100), static_cast<std::uint8_t>(15 + k % 200)});
    return p;
}

// The s420 fixture with the APP9 body placed right after its SOI (or after its scan).
std::string with_app9(const Bytes& body, bool after_scan = false) {
    std::string jpeg = test::read_file(test::fixture("s420.jpg"));
    Bytes seg = test::JpegBuilder().segment(0xE9, body).bytes();
    std::string s(seg.begin(), seg.end());
    // A marker is two bytes long: offset 2 is just behind the SOI, and size - 2 is just before the
    // EOI that ends the file.
    if (after_scan)
        jpeg.insert(jpeg.size() - 2, s);
    else
        jpeg.insert(2, s);
    return jpeg;
}

struct PaletteRun {
    int status;
    std::string console;
    std::string rgb, pal;
    bool rgb_exists, pal_exists;
    std::size_t q0_size;
};

// Converts the picture in a folder of its own and collects what was made before the folder goes
// away. The name is passed without its extension, so the outputs are pic.q0, pic.rgb and pic.pal.
// The prepare function runs after the input is written and before the conversion, so it can put
// obstacles in the way of the outputs.
PaletteRun run(const std::string& jpeg, std::vector<std::string> options, const std::function<void(const test::TempDir&)>& prepare = {}) {
    test::TempDir dir;
    test::write_file(dir / "pic.jpg", jpeg);
    if (prepare) prepare(dir);
    options.push_back(dir / "pic");
    auto r = test::run(options);
    // The banner and the file name line are cut off, so tests compare only what follows. The min
    // below keeps substr from throwing when the console is shorter than that head.
    std::string head = test::banner() + sjis("ファイル名 = ") + (dir / "pic.jpg") + "\n";
    // The values follow the order of the struct's fields. A palette file is read only if it is a
    // regular file, because some tests put a directory or a link to /dev/full under its name; the
    // exists flags are true for those as well.
    return {r.status,
            r.console.substr(std::min(head.size(), r.console.size())),
            fs::is_regular_file(dir / "pic.rgb") ? test::read_file(dir / "pic.rgb") : "",
            fs::is_regular_file(dir / "pic.pal") ? test::read_file(dir / "pic.pal") : "",
            fs::exists(dir / "pic.rgb"),
            fs::exists(dir / "pic.pal"),
            fs::exists(dir / "pic.q0") ? static_cast<std::size_t>(fs::file_size(dir / "pic.q0")) : 0};
}

// Size of the whole Q0 of the s420 fixture, 12,243 bytes. Tests compare with it to show that
// trouble with a palette leaves the picture complete.
const std::size_t picture_bytes = 77 * 53 * 3;

}  // namespace

TEST(ExtensionSegment, SixteenColourPaletteFiles) {
    PaletteRun f1 = run(with_app9(record(4, palette(16))), {"-f1"});
    EXPECT_EQ(f1.status, 0);
    ASSERT_EQ(f1.rgb.size(), 48u);
    // Each value is stored as its upper four bits: 255, 128 and 15 become 15, 8 and 0. The
    // explicit length 3 is needed because the literal holds a zero byte.
    EXPECT_EQ(f1.rgb.substr(0, 3), std::string("\x0F\x08\x00", 3));
    EXPECT_FALSE(f1.pal_exists);
    EXPECT_EQ(f1.console.substr(0, sjis("ＴＯＶＩＫ = １６色減色パレット情報があります。\n").size()),
              sjis("ＴＯＶＩＫ = １６色減色パレット情報があります。\n"));

    PaletteRun f2 = run(with_app9(record(4, palette(16))), {"-f2"});
    // The text form keeps all eight bits of each value, in decimal, after a line with the number
    // of colours.
    std::string expected = "PAL\r\n16\r\n";
    for (int k = 0; k < 16; ++k)
        expected += std::to_string(255 - k) + " " + std::to_string(128 + k) + " " + std::to_string(15 + k) + "\r\n";
    EXPECT_EQ(f2.pal, expected);
    EXPECT_EQ(f2.pal.substr(0, 21), "PAL\r\n16\r\n255 128 15\r\n");
    EXPECT_FALSE(f2.rgb_exists);

    // Without an -f option the palette is only reported. The number before each colour in the
    // listing is its byte offset in the palette, so colour 1 stands at 3 and colour 15 at 45.
    PaletteRun f0 = run(with_app9(record(4, palette(16))), {"-i3"});
    EXPECT_FALSE(f0.rgb_exists || f0.pal_exists);
    EXPECT_NE(f0.console.find(sjis("APP9: length=55\n    : TOVIK code = 4\n    : １６色減色パレット情報があります。\n"
                                   "    :  0 = (255,128,15)\n    :  3 = (254,129,16)\n")),
              std::string::npos);
    EXPECT_NE(f0.console.find("    : 45 = (240,143,30)\n"), std::string::npos);
}

TEST(ExtensionSegment, TwoHundredFiftySixColours) {
    // -f1 makes no file for 256 colours; only the -f2 text form can hold them.
    PaletteRun f1 = run(with_app9(record(8, palette(256))), {"-f1"});
    EXPECT_FALSE(f1.rgb_exists);
    PaletteRun f2 = run(with_app9(record(8, palette(256))), {"-f2", "-i3"});
    int lines = 0;
    // Two heading lines and 256 colours make 258 line ends. Stepping p by 2 moves past the pair
    // just found, otherwise the search would find it again for ever.
    for (std::size_t p = 0; (p = f2.pal.find("\r\n", p)) != std::string::npos; p += 2) ++lines;
    EXPECT_EQ(lines, 258);
    EXPECT_EQ(f2.pal.substr(0, 10), "PAL\r\n256\r\n");
    EXPECT_NE(f2.console.find("    :765 = ( 0,183,70)\n"), std::string::npos);
}

TEST(ExtensionSegment, ItemsByLevel) {
    // The item has seven bytes, hence length=14 with the record's own seven. The control byte 0x1B
    // must come out as a question mark and the zero must end the text.
    Bytes text = record(0, {'h', 'e', 'l', 'l', 'o', 0x1B, 0});
    struct Case {
        Bytes body;
        const char* level;
        std::string console;  // UTF-8, before the picture size lines
    } cases[] = {
        {text, "-i0", "ＴＯＶＩＫ = hello?\n"},
        {text, "-i1", "ＴＯＶＩＫ = hello?\n"},
        {text, "-i2", "SOI :\nAPP9: length=14\n    : hello?\n"},
        {text, "-i3", "SOI :\nAPP9: length=14\n    : TOVIK code = 0\n    : hello?\n"},
        {record(128, {}), "-i1", "ＴＯＶＩＫ = 色空間情報があります。\n"},
        {record(132, {}), "-i2", "SOI :\nAPP9: length=7\n    : １６色への減色が禁止されています。\n"},
        {record(136, {}), "-i1", "ＴＯＶＩＫ = ２５６色への減色が禁止されています。\n"},
        {record(3, {}), "-i0", "    : 未知のTOVIK codeです。画像サイズ = 77 X 53\n"},
        {record(3, {}), "-i2", "SOI :\nAPP9: length=7\n    : 未知のTOVIK codeです。APP0: length=14\n"},
        {Bytes{'O', 'T', 'H', 'E', 'R', 0, 0}, "-i3", "SOI :\nAPP9: length=7\n    : 未知の形式です。TOVIKフォーマットではありません。\n"},
        {Bytes{'O', 'T', 'H', 'E', 'R', 0, 0}, "-i2", "SOI :\nAPP9: length=7\nAPP0"},
        {Bytes{'T', 'O', 'V', 'I', 'K', 0}, "-i3", "SOI :\nAPP9: length=6\n    : 未知の形式です。TOVIKフォーマットではありません。\n"},
    };
    // Only the start of the console is compared, because the reports on the rest of the picture
    // follow it.
    for (const Case& c : cases) {
        PaletteRun r = run(with_app9(c.body), {c.level});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.console.substr(0, sjis(c.console).size()), sjis(c.console)) << c.level << " " << int(c.body[6]);
    }
}

TEST(ExtensionSegment, AfterTheScanAndShortPalettes) {
    // The item holds two of the 48 palette bytes, so the length is 7 + 2 = 9. Both become 0x0F in
    // the file and the 46 missing ones count as zero. A record behind the scan must still make its
    // palette file.
    PaletteRun r = run(with_app9(record(4, {255, 255}), true), {"-f1", "-i2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.rgb, std::string("\x0F\x0F") + std::string(46, '\0'));
    EXPECT_NE(r.console.find(sjis("APP9: length=9\n    : １６色減色パレット情報があります。\nEOI :\n")), std::string::npos);
}

TEST(ExtensionSegment, PaletteFilesThatCannotBeMade) {
    // A directory under the palette's name makes opening it for writing fail. The conversion must
    // go on and still end with status 0.
    PaletteRun r = run(with_app9(record(4, palette(16))), {"-f2"},
                [](const test::TempDir& d) { fs::create_directory(d / "pic.pal"); });
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.console.find(sjis("ＰＡＬファイルをオープンできません。\n")), std::string::npos);
    EXPECT_EQ(r.q0_size, picture_bytes);

#if !defined(_WIN32)
    // Here pic.rgb is the input itself, reached through the link pic.jpg. Writing the palette
    // there would destroy the picture being read, so the program has to refuse the name and finish
    // the conversion.
    PaletteRun same = run(with_app9(record(4, palette(16))), {"-f1"}, [](const test::TempDir& d) {
        fs::rename(d / "pic.jpg", d / "pic.rgb");
        fs::create_symlink(d / "pic.rgb", d / "pic.jpg");
    });
    EXPECT_EQ(same.status, 0);
    EXPECT_NE(same.console.find(sjis("ＲＧＢファイルをオープンできません。\n")), std::string::npos);
    EXPECT_EQ(same.q0_size, picture_bytes);
#endif

    // Opening /dev/full succeeds and writing to it fails for lack of space, which tests the write
    // error apart from the open error. Systems without the device skip this part.
    if (fs::exists("/dev/full")) {
        PaletteRun full = run(with_app9(record(4, palette(16))), {"-f1"},
                       [](const test::TempDir& d) { fs::create_symlink("/dev/full", d / "pic.rgb"); });
        EXPECT_EQ(full.status, 0);
        EXPECT_NE(full.console.find(sjis("ＲＧＢファイルに書き込めません。\n")), std::string::npos);
        EXPECT_EQ(full.q0_size, picture_bytes);
    }
}

TEST(ExtensionSegment, OutputNameClashSwitchesPalettesOff) {
    test::TempDir dir;
    test::write_file(dir / "in.jpg", with_app9(record(4, palette(16))));
    // The picture's own output already has the name that the palette file would get. The size
    // check proves that the picture is in it, not a 48-byte palette.
    auto r = test::run({"-f1", dir / "in.jpg", dir / "out.rgb"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(fs::file_size(dir / "out.rgb"), picture_bytes);
}
