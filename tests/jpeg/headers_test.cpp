// Frame and scan headers: every check, its message and its order.
#include <gtest/gtest.h>

#include "jpeg_builder.h"
#include "test_support.h"

using test::Bytes;
using test::JpegBuilder;
using test::sjis;

namespace {

// Builds 6 + 3 * n bytes for n components. Sizes go high byte first and the casts drop higher
// bits, so a width of 40000 is stored as 0x9C 0x40. The two sampling factors share a byte: 2 and 1
// give 0x21.
Bytes sof_body(int p, int h, int w, const std::vector<test::FrameComponent>& comps) {
    Bytes b{static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(h >> 8), static_cast<std::uint8_t>(h),
            static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(comps.size())};
    for (auto& c : comps) b.insert(b.end(), {static_cast<std::uint8_t>(c.id), static_cast<std::uint8_t>(c.h << 4 | c.v), static_cast<std::uint8_t>(c.tq)});
    return b;
}

// The tables come before the frame, so table 0 of each kind is defined when a scan header is
// checked. No EOI is added; a test that needs one passes it in the last argument.
Bytes with_frame(int code, const Bytes& body, const Bytes& after = {}) {
    return JpegBuilder().soi().standard_tables().segment(code, body).raw(after).bytes();
}

// An explicit length_field replaces the length that fits the body, which lets a test write a
// segment whose length is wrong.
Bytes sos(const Bytes& body, int length_field = -1) { return JpegBuilder().segment(0xDA, body, length_field).bytes(); }

const std::vector<test::FrameComponent> grey{{1, 1, 1, 0}};
// The first component is sampled 2 x 2 and the others 1 x 1, so the report must give (2,2) as the
// largest ratio.
const std::vector<test::FrameComponent> colour{{1, 2, 2, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}};

// The stream stops right after the scan header, without any coded data. A fault that these tests
// expect must therefore be found from the headers alone.
Bytes then_scan(const std::vector<test::FrameComponent>& comps, const Bytes& scan_body) {
    Bytes b = with_frame(0xC0, sof_body(8, 8, 8, comps));
    Bytes s = sos(scan_body);
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

}  // namespace

TEST(FrameHeader, Faults) {
    // Every component is valid by itself, so their number is the only fault.
    Bytes nf5 = sof_body(8, 8, 8, {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}, {4, 1, 1, 0}, {5, 1, 1, 0}});
    // Sizes are read as signed 16-bit values: 40000 - 65536 = -25536. A length field of 1 less its
    // own two bytes wraps round to 65535. In the row with cut components the body has 6 + 3 = 9
    // bytes, while two components need 12. Marker codes are printed in decimal, so 0xC0 is 192 and
    // 0xD3 is 211.
    struct Case {
        const char* what;
        Bytes stream;
        std::string message;
    } cases[] = {
        {"SOF1 precision 12", with_frame(0xC1, sof_body(12, 8, 8, grey)), "１２ビット精度は未サポートです。\n"},
        {"SOF0 precision 12", with_frame(0xC0, sof_body(12, 8, 8, grey)), "データ精度の値(12)が異常です。\n"},
        {"height 0", with_frame(0xC0, sof_body(8, 0, 8, grey)), "画像サイズ(8 X 0)が異常です。\n"},
        {"width 40000", with_frame(0xC0, sof_body(8, 8, 40000, grey)), "画像サイズ(-25536 X 8)が異常です。\n"},
        {"Nf 5", with_frame(0xC0, nf5), "コンポーネントの数(5)が多すぎます。\n"},
        {"H 0", with_frame(0xC0, sof_body(8, 8, 8, {{1, 0, 1, 0}})), "水平方向のサンプリング比の値(0)が異常です。\n"},
        {"H 5", with_frame(0xC0, sof_body(8, 8, 8, {{1, 5, 1, 0}})), "水平方向のサンプリング比の値(5)が異常です。\n"},
        {"V 0", with_frame(0xC0, sof_body(8, 8, 8, {{1, 1, 0, 0}})), "垂直方向のサンプリング比の値(0)が異常です。\n"},
        {"Tq 4", with_frame(0xC0, sof_body(8, 8, 8, {{1, 1, 1, 4}})), "量子化テーブルＩＤの値(4)が異常です。\n"},
        {"body 5", with_frame(0xC0, {8, 0, 8, 0, 8}), "SOFのパラメタ域が短すぎます(5)。\n"},
        {"body 0", with_frame(0xC0, {}), "SOFのパラメタ域が短すぎます(0)。\n"},
        {"length 1", JpegBuilder().soi().segment(0xC0, {}, 1).bytes(), "SOFのパラメタ域が長すぎます(65535)。\n"},
        {"components cut", with_frame(0xC0, {8, 0, 8, 0, 8, 2, 1, 0x11, 0}), "SOFのパラメタ域が短すぎます(9)。\n"},
        {"second SOF0", with_frame(0xC0, sof_body(8, 8, 8, grey), JpegBuilder().marker(0xC0).bytes()), "画像サイズ = 8 X 8\n予期しないマーカー(192)が現れました。\n"},
        {"RST after frame", with_frame(0xC0, sof_body(8, 8, 8, grey), JpegBuilder().marker(0xD3).bytes()), "画像サイズ = 8 X 8\n予期しないマーカー(211)が現れました。\n"},
    };
    for (const Case& c : cases) {
        auto r = test::convert_bytes(c.stream);
        EXPECT_EQ(r.status, 3) << c.what;
        // The whole console is compared, so the order of the checks counts: a faulty frame header
        // gives its message without a size line, while in the last two rows the frame was accepted
        // first and its size is printed.
        EXPECT_EQ(r.console, sjis(c.message)) << c.what;
    }
}

TEST(FrameHeader, ReportsByLevel) {
    // A frame followed at once by the EOI is reported as lacking its SOS, yet the status stays 0.
    Bytes frame = with_frame(0xC0, sof_body(8, 480, 640, colour), JpegBuilder().eoi().bytes());
    // The lengths leave out the two bytes of the length field: 1 + 64 = 65 for the quantization
    // table, 1 + 16 + 12 = 29 for the DC table and 1 + 16 + 162 = 179 for the AC table. ID = 10 is
    // the hexadecimal byte 0x10, class 1 (AC) and table 0.
    struct Case {
        const char* level;
        std::string console;
    } cases[] = {
        {"-i1", "画像サイズ = 640 X 480\nいきなりデータが終わってしまいました。SOSがありません。\n"},
        {"-i0", "画像サイズ = 640 X 480\nいきなりデータが終わってしまいました。SOSがありません。\n"},
        {"-i3",
         "SOI :\nDQT : length=65\n    :    1   1   1   1   1   1   1   1\n    :    1   1   1   1   1   1   1   1\n"
         "    :    1   1   1   1   1   1   1   1\n    :    1   1   1   1   1   1   1   1\n    :    1   1   1   1   1   1   1   1\n"
         "    :    1   1   1   1   1   1   1   1\n    :    1   1   1   1   1   1   1   1\n    :    1   1   1   1   1   1   1   1\n"
         "DHT : length=29\n    : ID = 0\n    : bits = 0 1 5 1 1 1 1 1 1 0 0 0 0 0 0 0\n"
         "DHT : length=179\n    : ID = 10\n    : bits = 0 2 1 3 3 2 4 3 5 5 4 4 0 0 1 125\n"
         "SOF0: Baseline DCT\n    : 画像サイズ 640 X 480\n    : コンポーネント数 3\n"
         "    : ｺﾝﾎﾟｰﾈﾝﾄID = 1 , 量子化ﾃｰﾌﾞﾙID = 0 , sampling比 = (2,2)\n"
         "    : ｺﾝﾎﾟｰﾈﾝﾄID = 2 , 量子化ﾃｰﾌﾞﾙID = 0 , sampling比 = (1,1)\n"
         "    : ｺﾝﾎﾟｰﾈﾝﾄID = 3 , 量子化ﾃｰﾌﾞﾙID = 0 , sampling比 = (1,1)\n"
         "    : 最大サンプリング比 = (2,2)\nいきなりデータが終わってしまいました。SOSがありません。\n"},
    };
    for (const Case& c : cases) {
        std::string expected = c.console;
        // The searched line is 16 characters long with its line end, so the position is the start
        // of the next line. Replacing 0 characters there is an insertion.
        if (std::string(c.level) == "-i3") {
            // the quantization table's ID line precedes its rows
            expected.replace(expected.find("DQT : length=65\n") + 16, 0, "    : ID = 0 , Prec = 8bits\n");
        }
        auto r = test::convert_bytes(frame, {c.level});
        EXPECT_EQ(r.status, 0) << c.level;
        EXPECT_EQ(r.console, sjis(expected)) << c.level;
    }
}

TEST(FrameHeader, ExtendedSequentialLine) {
    // With 8-bit precision SOF1 is accepted like SOF0; only its line in the report differs.
    auto r = test::convert_bytes(with_frame(0xC1, sof_body(8, 8, 8, grey), JpegBuilder().eoi().bytes()), {"-i2"});
    EXPECT_NE(r.console.find(sjis("SOF1: Extended sequential DCT\n")), std::string::npos);
}

TEST(ScanHeader, Faults) {
    Bytes frame = with_frame(0xC0, sof_body(8, 8, 8, grey));
    // A frame without components passes the frame checks, so the fault appears only when a scan
    // follows.
    Bytes frame_nf0 = with_frame(0xC0, sof_body(8, 8, 8, {}));
    // The component names quantization table 1, which is never defined. The frame is still
    // accepted and the message comes with the scan header, since a DQT may stand between the two.
    Bytes frame_q1 = with_frame(0xC0, sof_body(8, 8, 8, {{1, 1, 1, 1}}));
    // Takes the first stream by value, so the shared frames stay unchanged from row to row.
    auto then = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // In each table byte the upper four bits choose the DC table and the lower four the AC table:
    // 0x10 means DC 1 and AC 0. In 0x22 both are undefined, and the message must name the DC
    // table, which is checked first. Faulty headers end with status 3, layouts that are not
    // supported with 4.
    struct Case {
        const char* what;
        Bytes stream;
        std::string message;
        int status;
    } cases[] = {
        {"Ns 5", then(frame, sos({5, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 63, 0})), "スキャンの数(5)が多すぎます。\n", 3},
        {"DC table 1 undefined", then(frame, sos({1, 1, 0x10, 0, 63, 0})), "未定義のＤＣハフマンテーブル(1)を使用しています。\n", 3},
        {"DC table 2", then(frame, sos({1, 1, 0x22, 0, 63, 0})), "未定義のＤＣハフマンテーブル(2)を使用しています。\n", 3},
        {"AC table 1 undefined", then(frame, sos({1, 1, 0x01, 0, 63, 0})), "未定義のＡＣハフマンテーブル(1)を使用しています。\n", 3},
        {"unknown component", then(frame, sos({1, 7, 0x00, 0, 63, 0})), "未定義の成分(7)がスキャンに現れました。\n", 3},
        {"quant table 1 undefined", then(frame_q1, sos({1, 1, 0x00, 0, 63, 0})), "未定義の量子化テーブル(1)を使用しています。\n", 3},
        {"body 0", then(frame, sos({})), "SOSのパラメタ域が短すぎます(0)。\n", 3},
        {"components cut", then(frame, sos({2, 1, 0})), "SOSのパラメタ域が短すぎます(3)。\n", 3},
        {"length 1", then(frame, sos({}, 1)), "SOSのパラメタ域が長すぎます(65535)。\n", 3},
        {"Nf 0 with a component", then(frame_nf0, sos({1, 1, 0x00, 0, 63, 0})), "未定義の成分(1)がスキャンに現れました。\n", 3},
        {"Nf 0, Ns 0", then(frame_nf0, sos({0, 0, 63, 0})), "Non-interleave はサポートしていません。\n", 4},
        {"Nf 1, Ns 0", then(frame, sos({0, 0, 63, 0})), "Non-interleave はサポートしていません。\n", 4},
    };
    for (const Case& c : cases) {
        auto r = test::convert_bytes(c.stream);
        EXPECT_EQ(r.status, c.status) << c.what;
        // The frame was accepted in every row, so its size line always comes before the message.
        EXPECT_EQ(r.console, sjis("画像サイズ = 8 X 8\n" + c.message)) << c.what;
        EXPECT_FALSE(r.fal_exists) << c.what;
    }
}

TEST(ScanHeader, ComponentLayoutFaultsComeBeforeAnyOutput) {
    std::vector<test::FrameComponent> two{{1, 1, 1, 0}, {2, 1, 1, 0}};
    std::vector<test::FrameComponent> four{{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}, {4, 1, 1, 0}};
    struct Case {
        std::vector<test::FrameComponent> comps;
        Bytes scan;
        std::string message;
    } cases[] = {
        {two, {2, 1, 0, 2, 0, 0, 63, 0}, "色空間が未知なので表示できません。\n"},
        {four, {4, 1, 0, 2, 0, 3, 0, 4, 0, 0, 63, 0}, "色空間が未知なので表示できません。\n"},
        {colour, {1, 1, 0, 0, 63, 0}, "Non-interleave はサポートしていません。\n"},
    };
    // At level 3 a long report precedes the message, so only the end of the console is compared. A
    // missing FAL file shows that the refusal came before the output was started. The third row
    // scans one of three components, which counts as non-interleaved.
    for (const Case& c : cases) {
        auto r = test::convert_bytes(then_scan(c.comps, c.scan), {"-i3"});
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.console.substr(r.console.size() - sjis(c.message).size()), sjis(c.message));
        EXPECT_FALSE(r.fal_exists);
    }
}
